// The translation of a function program into the machine's steps: one
// pass over its words (and over the words of the declared functions it
// calls, in place) that follows where each register's value is (a cell, a
// pool constant or a frame slot not yet read) and which cells hold what
// frame slots, and emits a step for every operation that computes, tests,
// stores or transfers control, with the registers put back in their own
// cells wherever control may join. Owns no state.
#include "functions/fnsteps.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "functions/fnvyrfpu.h"
#include "shell/vyr_mem.h"

namespace {

constexpr unsigned REGISTERS = 8;
constexpr uint32_t FIRST_STEPS = 64;
// Calls translated in place: callee programs up to this many words, this
// deep, and this many words in all per translation.
constexpr uint32_t INLINE_CALLEE_WORDS = 1024;
constexpr unsigned INLINE_DEPTH = 6;
constexpr uint32_t INLINE_TOTAL_WORDS = 8192;
// Frame slots whose stored values the translation remembers.
constexpr unsigned REMEMBERED_SLOTS = 32;

// What one instruction word does, decoded from its 12-bit code.
enum Word_Kind {
    W_NONE,  // only advances
    W_BINARY, W_MOVE, W_CMP, W_NEG, W_ABS,
    W_IMMEDIATE, W_LOADI, W_CMPI, W_SET, W_TEST_ZERO,
    W_LOAD, W_STORE, W_BRANCH, W_FAULT_TEST, W_XDZ,
    W_JSR, W_JMP, W_RTS, W_CALL, W_SYS1, W_SYS2, W_TRAP, W_TRAPS, W_GROW, W_PUSH, W_POP
};

struct Decoded {
    Word_Kind Kind;
    unsigned Rd, Rs;
    unsigned Index;  // which of its group: the operation of a binary or immediate, the condition
    uint32_t K;
};

Decoded Decode(uint32_t word) {
    const uint32_t code = VM_Code_Of(word);
    Decoded d = {W_NONE, code & 7u, (code >> 3) & 7u, 0, VM_Operand_Of(word)};
    if (code < OP_MOVE) {
        d.Kind = W_BINARY;
        d.Index = code >> 6;  // add, sub, mul, div, mod
    } else if (code < OP_CMP) {
        d.Kind = W_MOVE;
    } else if (code < OP_NEG) {
        d.Kind = W_CMP;
    } else if (code < OP_ABS) {
        d.Kind = W_NEG;
    } else if (code < OP_ADDI) {
        d.Kind = W_ABS;
    } else if (code < OP_LOADI) {
        d.Kind = W_IMMEDIATE;
        d.Index = (code - OP_ADDI) >> 3;
    } else if (code < OP_CMPI) {
        d.Kind = W_LOADI;
    } else if (code < OP_CMPI + 8) {
        d.Kind = W_CMPI;
    } else if (code >= OP_SEQ && code < OP_TEQ) {
        d.Kind = W_SET;
        d.Index = (code - OP_SEQ) >> 3;
    } else if (code >= OP_TEQ && code < OP_LOAD) {
        d.Kind = W_TEST_ZERO;
        d.Index = (code - OP_TEQ) >> 3;
    } else if (code >= OP_LOAD && code < OP_STORE) {
        if (d.Rs == VM_MODE_FRAME) d.Kind = W_LOAD;
    } else if (code >= OP_STORE && code < OP_BEQ) {
        if (d.Rs == VM_MODE_FRAME) d.Kind = W_STORE;
    } else if (code >= OP_BEQ && code <= OP_BGE) {
        if (code % 8 == 0) {
            d.Kind = W_BRANCH;
            d.Index = (code - OP_BEQ) >> 3;
        }
    } else if (code >= OP_XEQ && code < OP_XDZ) {
        d.Kind = W_FAULT_TEST;
        d.Index = (code - OP_XEQ) >> 3;
    } else if (code >= OP_XDZ && code < OP_XDZ + 8) {
        d.Kind = W_XDZ;
    } else {
        switch (code) {
            case OP_JSR: d.Kind = W_JSR; break;
            case OP_JMP: d.Kind = W_JMP; break;
            case OP_RTS: d.Kind = W_RTS; break;
            case OP_CALL: d.Kind = W_CALL; break;
            case OP_SYS1: d.Kind = W_SYS1; break;
            case OP_SYS2: d.Kind = W_SYS2; break;
            case OP_TRAP: d.Kind = W_TRAP; break;
            case OP_TRAPS: d.Kind = W_TRAPS; break;
            case OP_GROW: d.Kind = W_GROW; break;
            case OP_PUSH: d.Kind = W_PUSH; break;
            case OP_POP: d.Kind = W_POP; break;
            default: break;
        }
    }
    return d;
}

bool Transfers(Word_Kind kind) { return kind == W_BRANCH || kind == W_JMP || kind == W_JSR; }

// Steps by operation, in the order of the decoded groups.
const uint16_t Binary_Steps[] = {STEP_ADD, STEP_SUB, STEP_MUL, STEP_DIV, STEP_MOD};
const uint16_t Immediate_Steps[] = {STEP_ADDI, STEP_SUBI, STEP_MULI, STEP_DIVI, STEP_MODI};
const uint16_t Constant_First_Steps[] = {STEP_CADD, STEP_CSUB, STEP_CMUL, STEP_CDIV, STEP_CMOD};
const uint16_t Set_Steps[] = {STEP_SEQ, STEP_SNE, STEP_SLT, STEP_SLE, STEP_SGT, STEP_SGE};
const uint16_t Keep_Steps[] = {STEP_KEEP_EQ, STEP_KEEP_NE, STEP_KEEP_LT, STEP_KEEP_LE, STEP_KEEP_GT, STEP_KEEP_GE};
const uint16_t Compare_Keep_Steps[] = {STEP_CMPI_KEEP_EQ, STEP_CMPI_KEEP_NE, STEP_CMPI_KEEP_LT,
                                       STEP_CMPI_KEEP_LE, STEP_CMPI_KEEP_GT, STEP_CMPI_KEEP_GE};
const uint16_t Branch_Steps[] = {STEP_BEQ, STEP_BNE, STEP_BLT, STEP_BLE, STEP_BGT, STEP_BGE};
const uint16_t Fault_Steps[] = {STEP_XEQ, STEP_XNE, STEP_XLT, STEP_XLE, STEP_XGT, STEP_XGE};
const uint16_t Sys1_Steps[SYS1_ROWS] = {STEP_SIN,  STEP_COS,   STEP_TAN,   STEP_ASIN,  STEP_ACOS,
                                        STEP_ATAN, STEP_SINH,  STEP_COSH,  STEP_TANH,  STEP_ASINH,
                                        STEP_ACOSH, STEP_ATANH, STEP_FLOOR, STEP_CEIL, STEP_SQRT,
                                        STEP_EXP,  STEP_LN,    STEP_LOG10, STEP_INT};
const uint16_t Sys2_Steps[SYS2_ROWS] = {STEP_POW, STEP_ATAN2, STEP_FMOD, STEP_IDIV};

// A growable array of trivially copyable entries in the engine allocator;
// a new entry starts zeroed.
template <class T>
struct Growing_List {
    T* Entries = nullptr;
    uint32_t Count = 0;
    uint32_t Capacity = 0;

    Growing_List() = default;
    Growing_List(const Growing_List&) = delete;
    Growing_List& operator=(const Growing_List&) = delete;
    ~Growing_List() {
        if (Entries != nullptr) VYR_FREE(Entries);
    }
    T& Add() {
        if (Count == Capacity) {
            Capacity = Capacity == 0 ? FIRST_STEPS : Capacity * 2;
            Entries = static_cast<T*>(VYR_REALLOC(Entries, static_cast<int>(Capacity * sizeof(T)), "fn: steps"));
        }
        T& entry = Entries[Count++];
        std::memset(&entry, 0, sizeof entry);
        return entry;
    }
};
using Step_List = Growing_List<VM_Step>;

// A zeroed table of one number per word, freed when the translation of its
// program ends or is left by a fatal error.
struct Word_Table {
    uint32_t* Entries;
    explicit Word_Table(uint32_t count)
        : Entries(static_cast<uint32_t*>(VYR_CALLOC(count, sizeof(uint32_t), "fn: steps"))) {}
    Word_Table(const Word_Table&) = delete;
    Word_Table& operator=(const Word_Table&) = delete;
    ~Word_Table() { VYR_FREE(Entries); }
};

// A sine or cosine step and the value it takes: the cell and how many
// values the cell had held before.
struct Trigonometric_Step {
    uint32_t Step;
    uint32_t Cell;
    uint32_t Version;
};

// Cells a step of the code reads, for the forms Emit chooses (the steps
// reading three are made by Join_Product alone).
unsigned Cells_Read(uint16_t code) {
    if (code < STEP_ADDI) return 2;
    return code < STEP_LOADI ? 1 : 0;
}

bool Writes_Cell(uint16_t code) {
    switch (code) {
        case STEP_CMP: case STEP_XDZ: case STEP_CMPI: case STEP_CCMP: case STEP_STORE:
        case STEP_XEQ: case STEP_XNE: case STEP_XLT: case STEP_XLE: case STEP_XGT: case STEP_XGE:
        case STEP_RTS_MAPPED: case STEP_STOREI: case STEP_STOREI2:
        case STEP_BEQ: case STEP_BNE: case STEP_BLT: case STEP_BLE: case STEP_BGT: case STEP_BGE: case STEP_JMP:
        case STEP_TRAPS: case STEP_GROW: case STEP_PUSH: case STEP_POP: case STEP_JSR: case STEP_CALL:
        case STEP_ENTER: case STEP_ENTER_GROW: case STEP_ENTER_KNOWN: case STEP_LEAVE: case STEP_LEAVE_KNOWN:
        case STEP_RTS:
            return false;
        default:
            return true;
    }
}

bool Is_Transfer_Step(uint16_t code) { return (code >= STEP_BEQ && code <= STEP_JMP) || code == STEP_JSR; }

// Where a register's value is: in a cell, or still a constant of the pool
// or a frame slot that no step has read yet (read before anything may
// change it). Slots are counted from the frame base where the current
// stretch of straight code began, so that they stay the same slots when
// pushes and pops move the frame.
enum Place_Kind : uint8_t { IN_CELL, CONSTANT, FRAME_SLOT };
struct Place {
    Place_Kind Kind;
    int64_t Index;  // the cell, the constant's pool index or the slot
};

constexpr unsigned NO_CELL = VM_CELLS;
constexpr int64_t NO_ROOM = INT64_MIN;

// A frame slot whose value a cell or a constant also holds, since a store.
struct Remembered_Slot {
    int64_t Slot;
    Place Value;
};

// The words of one program being translated: the function's own, or a
// callee's in place of its call.
struct Program_Words {
    const uint32_t* Words;
    uint32_t Size;
    uint32_t Function;
    bool In_Place;
    uint32_t Mark;     // tells this program's branch steps from those of others
    uint32_t Start;    // the first word translated
    uint32_t* Targeted = nullptr;  // how many words jump to each word (while translated)
};

class Translator {
public:
    explicit Translator(uint32_t function) : function_(function) { Reset(); }

    VM_Step* Translate(const uint32_t* program, uint32_t size, uint32_t* count);

private:
    // -- where values are
    void Reset() {
        Forget_Slots();
        std::memset(users_, 0, sizeof users_);
        for (unsigned r = 0; r < REGISTERS; r++) {
            place_[r] = {IN_CELL, r};
            users_[r] = 1;
        }
        frame_shift_ = 0;
        room_end_ = NO_ROOM;
    }
    void Hold(const Place& place) {
        if (place.Kind == IN_CELL) users_[place.Index]++;
    }
    void Drop(const Place& place) {
        if (place.Kind == IN_CELL) users_[place.Index]--;
    }
    void Set_Place(unsigned r, Place place) {
        Hold(place);
        Drop(place_[r]);
        place_[r] = place;
    }
    // A cell nothing needs: the register's own when free, else a spare one
    // (forgetting remembered slots to free one).
    unsigned Free_Cell(unsigned r) {
        for (;;) {
            if (users_[r] == 0) return r;
            for (unsigned cell = REGISTERS; cell < VM_CELLS; cell++)
                if (users_[cell] == 0) return cell;
            Forget_Oldest_Slot();
        }
    }
    // The cell that receives a new value of r: its current cell when r
    // alone holds it (the step reads its operands first), else a free one.
    unsigned Target(unsigned r) {
        if (place_[r].Kind == IN_CELL && users_[place_[r].Index] == 1) return static_cast<unsigned>(place_[r].Index);
        return Free_Cell(r);
    }
    // The cell holding r's value, loading a pending constant or slot first;
    // registers waiting for the same slot share the load.
    unsigned Read(unsigned r) {
        const Place place = place_[r];
        if (place.Kind == IN_CELL) return static_cast<unsigned>(place.Index);
        const unsigned cell = Target(r);
        if (place.Kind == CONSTANT) {
            Emit(main_, STEP_LOADI, cell, 0, 0, static_cast<uint32_t>(place.Index));
            Set_Place(r, {IN_CELL, cell});
            return cell;
        }
        // Up to two more slots other registers wait for come in the same
        // step: each is read before anything may change it, so early is as
        // good as late.
        int64_t slots[3] = {place.Index, 0, 0};
        unsigned cells[3] = {cell, 0, 0};
        unsigned count = 1;
        Load_Into(slots[0], cell);
        for (unsigned other = 0; other < REGISTERS && count < 3; other++) {
            if (place_[other].Kind != FRAME_SLOT) continue;
            slots[count] = place_[other].Index;
            cells[count] = Free_Cell(other);
            Load_Into(slots[count], cells[count]);
            count++;
        }
        const uint16_t codes[3] = {STEP_LOAD, STEP_LOAD2, STEP_LOAD3};
        Emit(main_, codes[count - 1], cells[0], cells[1], cells[2], Frame_Offset(slots[0]), Frame_Offset(slots[1]),
             Frame_Offset(slots[2]));
        return cell;
    }
    // The registers waiting for the slot find it in the cell, as does a
    // later load of it.
    void Load_Into(int64_t slot, unsigned cell) {
        for (unsigned r = 0; r < REGISTERS; r++) {
            if (place_[r].Kind == FRAME_SLOT && place_[r].Index == slot) Set_Place(r, {IN_CELL, cell});
        }
        Remember_Slot(slot, {IN_CELL, cell});
    }
    // K of a load or store step: the slot from the current frame base.
    uint32_t Frame_Offset(int64_t slot) const { return static_cast<uint32_t>(static_cast<int32_t>(slot - frame_shift_)); }
    // Loads every register still waiting for a frame slot (for slot, only
    // those waiting for it): before the slot may be written.
    void Load_Waiting_Slots(int64_t slot) {
        for (unsigned r = 0; r < REGISTERS; r++) {
            if (place_[r].Kind == FRAME_SLOT && place_[r].Index == slot) Read(r);
        }
    }
    void Load_All_Waiting_Slots() {
        for (unsigned r = 0; r < REGISTERS; r++) {
            if (place_[r].Kind == FRAME_SLOT) Read(r);
        }
    }
    // Before anything that may write the frame (an internal function):
    // nothing read from it is remembered beyond.
    void Before_Frame_Writes() {
        Load_All_Waiting_Slots();
        Forget_Slots();
    }
    const Place* Remembered(int64_t slot) const {
        for (unsigned i = 0; i < remembered_count_; i++)
            if (remembered_[i].Slot == slot) return &remembered_[i].Value;
        return nullptr;
    }
    void Remember_Slot(int64_t slot, Place value) {
        for (unsigned i = 0; i < remembered_count_; i++) {
            if (remembered_[i].Slot == slot) {
                Hold(value);
                Drop(remembered_[i].Value);
                remembered_[i].Value = value;
                return;
            }
        }
        if (remembered_count_ == REMEMBERED_SLOTS) Forget_Oldest_Slot();
        Hold(value);
        remembered_[remembered_count_++] = {slot, value};
    }
    void Forget_Oldest_Slot() {
        if (remembered_count_ == 0) return;
        Drop(remembered_[0].Value);
        std::memmove(remembered_, remembered_ + 1, (remembered_count_ - 1) * sizeof(Remembered_Slot));
        remembered_count_--;
    }
    void Forget_Slots() {
        while (remembered_count_ != 0) Forget_Oldest_Slot();
    }
    bool In_Own_Cells() const {
        for (unsigned r = 0; r < REGISTERS; r++)
            if (place_[r].Kind != IN_CELL || place_[r].Index != r) return false;
        return true;
    }
    // Puts every register back in its own cell: the moves as one parallel
    // move (a cycle goes through a spare cell), then the pending constants
    // and slots.
    void Restore_Registers(Step_List& list);

    // -- emitting
    // One step; a cell read that holds the accumulator's value is read
    // from the accumulator.
    void Emit(Step_List& list, uint16_t code, unsigned d, unsigned a, unsigned b, uint32_t k, uint32_t l = 0,
              uint32_t m = 0) {
        VM_Step& step = list.Add();
        const unsigned read = Cells_Read(code);
        step.Code = code;
        if (read >= 1 && a == accumulator_) step.Code += STEP_A_FROM_ACCUMULATOR;
        if (read == 2 && b == accumulator_) step.Code += STEP_B_FROM_ACCUMULATOR;
        step.D = static_cast<uint8_t>(d);
        step.A = static_cast<uint8_t>(a);
        step.B = b;
        step.K = k;
        step.L = l;
        step.M = m;
        if (Writes_Cell(code)) {
            previous_accumulator_ = accumulator_;
            accumulator_ = d;
            versions_[d]++;
        }
        if (code == STEP_LOAD2 || code == STEP_LOAD3) versions_[a]++;
        if (code == STEP_LOAD3) versions_[b]++;
    }
    // A new value of r computed by one step from the cells read before.
    void Result(unsigned r, uint16_t code, unsigned a, unsigned b, uint32_t k) {
        const unsigned cell = Target(r);
        Emit(main_, code, cell, a, b, k);
        Set_Place(r, {IN_CELL, cell});
    }
    void Binary(const Decoded& w);
    void Compare(const Decoded& w);
    void Load(const Decoded& w);
    void Store(const Decoded& w);
    void Return();
    bool Call_In_Place(uint32_t callee, const Program_Words& caller, uint32_t& at);
    bool Compare_And_Keep(const Program_Words& program, uint32_t at, const Decoded& branch, const Decoded& move);
    bool Join_Product(const Decoded& w, unsigned a, unsigned b);
    bool Word(const Program_Words& program, const Decoded& w, uint32_t& at);
    void Translate_Words(Program_Words& program);
    void Pair_Sines_And_Cosines();

    uint32_t function_;
    Place place_[REGISTERS];
    uint8_t users_[VM_CELLS];  // registers and remembered slots holding each cell
    Remembered_Slot remembered_[REMEMBERED_SLOTS];
    unsigned remembered_count_ = 0;
    int64_t frame_shift_ = 0;  // the frame base less the one the slots count from
    // The slots (counted as frame_shift_ counts) below which a grow has made
    // the stack hold the frame, in this stretch of straight code.
    int64_t room_end_ = NO_ROOM;
    unsigned accumulator_ = NO_CELL;  // the cell whose value the accumulator holds
    unsigned previous_accumulator_ = NO_CELL;  // and before the last step that wrote a cell
    Step_List main_;
    Step_List restores_;  // the moves of RTS_MAPPED, placed after the main steps
    uint32_t versions_[VM_CELLS] = {};  // values each cell has held
    // Whether control may come to the word being translated from elsewhere,
    // and the index of the last step the word before made: a step may be
    // joined with the one before only inside a stretch of straight code.
    bool block_start_ = true;
    uint32_t last_word_step_ = 0;
    Growing_List<Trigonometric_Step> sines_, cosines_;
    unsigned depth_ = 0;        // calls being translated in place
    uint32_t in_place_words_ = 0;
    uint32_t marks_ = 0;
};

void Translator::Restore_Registers(Step_List& list) {
    bool pending[REGISTERS];
    unsigned cell_of[REGISTERS];
    for (unsigned r = 0; r < REGISTERS; r++) {
        pending[r] = place_[r].Kind == IN_CELL && place_[r].Index != r;
        cell_of[r] = static_cast<unsigned>(place_[r].Index);
    }
    // Whether a pending move other than r's still reads the cell.
    auto read_later = [&](unsigned cell, unsigned r) {
        for (unsigned other = 0; other < REGISTERS; other++)
            if (other != r && pending[other] && cell_of[other] == cell) return true;
        return false;
    };
    for (;;) {
        bool any = false, moved = false;
        for (unsigned r = 0; r < REGISTERS; r++) {
            if (!pending[r]) continue;
            any = true;
            if (read_later(r, r)) continue;
            Emit(list, STEP_MOVE, r, cell_of[r], 0, 0);
            pending[r] = false;
            moved = true;
        }
        if (!any) break;
        if (moved) continue;
        // Only cycles are left: save one register's cell in a spare one
        // and let its readers read it there.
        unsigned r = 0;
        while (!pending[r]) r++;
        unsigned spare = REGISTERS;
        while (read_later(spare, REGISTERS)) spare++;
        Emit(list, STEP_MOVE, spare, r, 0, 0);
        for (unsigned other = 0; other < REGISTERS; other++)
            if (pending[other] && cell_of[other] == r) cell_of[other] = spare;
    }
    for (unsigned r = 0; r < REGISTERS; r++) {
        if (place_[r].Kind == CONSTANT) Emit(list, STEP_LOADI, r, 0, 0, static_cast<uint32_t>(place_[r].Index));
        if (place_[r].Kind == FRAME_SLOT) Emit(list, STEP_LOAD, r, 0, 0, Frame_Offset(place_[r].Index));
    }
    Reset();
}

void Translator::Binary(const Decoded& w) {
    // r[rd] = r[rd] op r[rs], the operands in that order whatever holds them.
    if (place_[w.Rd].Kind == CONSTANT && place_[w.Rs].Kind == CONSTANT) Read(w.Rd);
    if (place_[w.Rs].Kind == CONSTANT) {
        const unsigned a = Read(w.Rd);
        Result(w.Rd, Immediate_Steps[w.Index], a, 0, static_cast<uint32_t>(place_[w.Rs].Index));
    } else if (place_[w.Rd].Kind == CONSTANT) {
        const unsigned a = Read(w.Rs);
        Result(w.Rd, Constant_First_Steps[w.Index], a, 0, static_cast<uint32_t>(place_[w.Rd].Index));
    } else {
        const unsigned a = Read(w.Rd);
        const unsigned b = Read(w.Rs);
        if (!Join_Product(w, a, b)) Result(w.Rd, Binary_Steps[w.Index], a, b, 0);
    }
}

// A sum or difference of the product the step before (of this stretch of
// straight code, the word before) made and another cell: one step makes
// both, the product stored in its cell as before.
bool Translator::Join_Product(const Decoded& w, unsigned a, unsigned b) {
    const bool adds = Binary_Steps[w.Index] == STEP_ADD, subtracts = Binary_Steps[w.Index] == STEP_SUB;
    if ((!adds && !subtracts) || block_start_ || main_.Count == 0 || last_word_step_ != main_.Count - 1) return false;
    VM_Step& product = main_.Entries[main_.Count - 1];
    const unsigned form = product.Code - STEP_MUL;  // which of its operands the accumulator gave
    if (form > (STEP_A_FROM_ACCUMULATOR | STEP_B_FROM_ACCUMULATOR) || product.D != accumulator_ ||
        (a == product.D) == (b == product.D)) {
        return false;
    }
    const bool second = b == product.D;  // a + p, else p + b
    const unsigned other = second ? a : b;
    uint16_t code = adds ? (second ? STEP_MUL_ADD_SECOND : STEP_MUL_ADD_FIRST)
                         : (second ? STEP_MUL_SUB_SECOND : STEP_MUL_SUB_FIRST);
    // The other operand may be what the accumulator held before the product.
    if (other == previous_accumulator_) code += STEP_K_FROM_ACCUMULATOR;
    const VM_Step multiplication = product;
    main_.Count--;
    const unsigned cell = Target(w.Rd);
    VM_Step& step = main_.Add();
    step = multiplication;
    step.Code = static_cast<uint16_t>(code + form);
    step.D = static_cast<uint8_t>(cell);
    step.K = other;
    step.L = multiplication.D;
    previous_accumulator_ = NO_CELL;
    accumulator_ = cell;
    versions_[cell]++;
    Set_Place(w.Rd, {IN_CELL, cell});
    return true;
}

void Translator::Compare(const Decoded& w) {
    if (place_[w.Rd].Kind == CONSTANT && place_[w.Rs].Kind == CONSTANT) Read(w.Rd);
    if (place_[w.Rs].Kind == CONSTANT) {
        const unsigned a = Read(w.Rd);
        Emit(main_, STEP_CMPI, 0, a, 0, static_cast<uint32_t>(place_[w.Rs].Index));
    } else if (place_[w.Rd].Kind == CONSTANT) {
        const unsigned a = Read(w.Rs);
        Emit(main_, STEP_CCMP, 0, a, 0, static_cast<uint32_t>(place_[w.Rd].Index));
    } else {
        const unsigned a = Read(w.Rd);
        Emit(main_, STEP_CMP, 0, a, Read(w.Rs), 0);
    }
}

void Translator::Load(const Decoded& w) {
    const int64_t slot = frame_shift_ + w.K;
    const Place* remembered = Remembered(slot);
    Set_Place(w.Rd, remembered != nullptr ? *remembered : Place{FRAME_SLOT, slot});
}

void Translator::Store(const Decoded& w) {
    const int64_t slot = frame_shift_ + w.K;
    const Place place = place_[w.Rd];
    // Storing the value a slot holds back into it changes nothing.
    const Place* held = Remembered(slot);
    if ((place.Kind == FRAME_SLOT && place.Index == slot) ||
        (held != nullptr && held->Kind == place.Kind && held->Index == place.Index)) {
        return;
    }
    Load_Waiting_Slots(slot);
    if (place.Kind == CONSTANT) {
        // Two constant stores in a row that nothing jumps between are one step.
        VM_Step* last = main_.Count != 0 ? &main_.Entries[main_.Count - 1] : nullptr;
        if (last != nullptr && last->Code == STEP_STOREI && last_word_step_ == main_.Count - 1 && !block_start_) {
            last->Code = STEP_STOREI2;
            last->B = w.K;
            last->M = static_cast<uint32_t>(place.Index);
        } else {
            Emit(main_, STEP_STOREI, 0, 0, 0, w.K, static_cast<uint32_t>(place.Index));
        }
        Remember_Slot(slot, place);
        return;
    }
    if (place.Kind == FRAME_SLOT) {
        // A slot copied to another: one step loads and stores.
        const unsigned cell = Target(w.Rd);
        const int64_t from = place.Index;
        Emit(main_, STEP_LOAD_STORE, cell, 0, 0, Frame_Offset(from), w.K);
        for (unsigned r = 0; r < REGISTERS; r++) {
            if (place_[r].Kind == FRAME_SLOT && place_[r].Index == from) Set_Place(r, {IN_CELL, cell});
        }
        Remember_Slot(from, {IN_CELL, cell});
        Remember_Slot(slot, {IN_CELL, cell});
        return;
    }
    const unsigned cell = Read(w.Rd);
    Emit(main_, STEP_STORE, 0, cell, 0, w.K);
    Remember_Slot(slot, {IN_CELL, cell});
}

// At call depth 0 a return needs only r0; a return to a caller needs every
// register in its own cell, so those moves wait in the restores after the
// main steps and run only then.
void Translator::Return() {
    const unsigned r0 = Read(0);
    if (In_Own_Cells()) {
        Emit(main_, STEP_RTS, 0, 0, 0, 0);
        return;
    }
    Emit(main_, STEP_RTS_MAPPED, 0, r0, 0, restores_.Count);
    Restore_Registers(restores_);
    Emit(restores_, STEP_RTS, 0, 0, 0, 0);
}

// A callee can run in place when the table holds its program, which ends
// in its only return and has no subroutines, and it is not already being
// translated (the caller's references keep it there while the caller
// lives). Its words are translated here, the registers and frame slots as
// the call leaves them, its return continuing with the caller's next word;
// a push just before the call, the callee's first grow and a pop just
// after the call that nothing jumps to are made by the steps that begin
// and end it. The call is the caller's word at.
bool Translator::Call_In_Place(uint32_t callee, const Program_Words& caller, uint32_t& at) {
    if (callee == function_ || callee >= VM_Function_Count || depth_ >= INLINE_DEPTH) return false;
    const FunctionEntry& entry = VM_Function_Table[callee];
    const CompiledFunction& f = entry.Function;
    if (entry.Reference_Count <= 0 || f.Program == nullptr || f.Program_Size == 0 ||
        f.Program_Size > INLINE_CALLEE_WORDS || in_place_words_ + f.Program_Size > INLINE_TOTAL_WORDS) {
        return false;
    }
    bool first_targeted = false;
    for (uint32_t i = 0; i < f.Program_Size; i++) {
        const Decoded w = Decode(f.Program[i]);
        if (w.Kind == W_JSR || (w.Kind == W_RTS) != (i + 1 == f.Program_Size)) return false;
        if (Transfers(w.Kind) && w.K >= f.Program_Size) return false;
        if (w.Kind == W_CALL && w.K == callee) return false;
        first_targeted = first_targeted || (Transfers(w.Kind) && w.K == 0);
    }
    in_place_words_ += f.Program_Size;
    depth_++;
    uint32_t push = 0;
    if (at > 0 && caller.Targeted[at] == 0 && Decode(caller.Words[at - 1]).Kind == W_PUSH && main_.Count != 0 &&
        main_.Entries[main_.Count - 1].Code == STEP_PUSH) {
        push = main_.Entries[--main_.Count].K;
    }
    const Decoded first = Decode(f.Program[0]);
    // A declared internal function: its trap in one step, when the pop
    // matches the push.
    if (f.Program_Size == 2 && first.Kind == W_TRAP && at + 1 < caller.Size && caller.Targeted[at + 1] == 0) {
        const Decoded pop = Decode(caller.Words[at + 1]);
        if (pop.Kind == W_POP && pop.K == push) {
            at++;
            frame_shift_ -= push;
            const unsigned cell = Target(0);
            Emit(main_, STEP_TRAP_CALL, cell, 0, callee, first.K, push);
            Set_Place(0, {IN_CELL, cell});
            depth_--;
            return true;
        }
    }
    const bool grows = first.Kind == W_GROW && !first_targeted;
    // The push and the grow cannot fail, nor change the stack, inside a
    // frame a grow has made (which checked the limit for all of it).
    const bool known = frame_shift_ < room_end_ && (!grows || frame_shift_ + first.K < room_end_);
    if (known) {
        Emit(main_, STEP_ENTER_KNOWN, 0, 0, 0, callee, push);
    } else {
        Emit(main_, grows ? STEP_ENTER_GROW : STEP_ENTER, 0, 0, grows ? first.K : 0, callee, push);
        if (grows) room_end_ = std::max(room_end_, frame_shift_ + first.K + 1);
    }
    Program_Words words = {f.Program, f.Program_Size, callee, true, ++marks_, grows ? 1u : 0u};
    Translate_Words(words);
    uint32_t pop = 0;
    if (at + 1 < caller.Size && caller.Targeted[at + 1] == 0 && Decode(caller.Words[at + 1]).Kind == W_POP) {
        pop = Decode(caller.Words[++at]).K;
    }
    // A pop within the pushes since the stretch began cannot underflow.
    Emit(main_, frame_shift_ >= static_cast<int64_t>(pop) ? STEP_LEAVE_KNOWN : STEP_LEAVE, 0, 0, 0, caller.Function,
         pop);
    frame_shift_ -= pop;
    depth_--;
    return true;
}

// max and min with a constant argument: "cmp r1, r0", a branch over
// "move r0 <- r1" with r0 a pending constant and the comparison just made
// with it, become one step that compares and chooses. The branch is word at.
bool Translator::Compare_And_Keep(const Program_Words& program, uint32_t at, const Decoded& branch,
                                  const Decoded& move) {
    if (at == 0 || block_start_ || main_.Count == 0 || place_[move.Rd].Kind != CONSTANT ||
        place_[move.Rs].Kind != IN_CELL) {
        return false;
    }
    const Decoded compare = Decode(program.Words[at - 1]);
    VM_Step& last = main_.Entries[main_.Count - 1];
    if (compare.Kind != W_CMP || compare.Rd != move.Rs || compare.Rs != move.Rd ||
        (last.Code != STEP_CMPI && last.Code != STEP_CMPI + STEP_A_FROM_ACCUMULATOR) ||
        last.K != place_[move.Rd].Index ||
        last.A != place_[move.Rs].Index) {
        return false;
    }
    const unsigned running = last.A;
    const uint32_t constant = last.K;
    main_.Count--;
    Result(move.Rd, Compare_Keep_Steps[branch.Index], running, 0, constant);
    return true;
}

// Translates one word; true when control reaches the next word only from
// elsewhere (a jump, a call's return, a jump after a return).
bool Translator::Word(const Program_Words& program, const Decoded& w, uint32_t& at) {
    switch (w.Kind) {
        case W_NONE: break;
        case W_BINARY: Binary(w); break;
        case W_MOVE:
            if (w.Rd != w.Rs) Set_Place(w.Rd, place_[w.Rs]);
            break;
        case W_CMP: Compare(w); break;
        case W_NEG: Result(w.Rd, STEP_NEG, Read(w.Rs), 0, 0); break;
        case W_ABS: Result(w.Rd, STEP_ABS, Read(w.Rs), 0, 0); break;
        case W_IMMEDIATE: Result(w.Rd, Immediate_Steps[w.Index], Read(w.Rd), 0, w.K); break;
        case W_LOADI: Set_Place(w.Rd, {CONSTANT, w.K}); break;
        case W_CMPI: Emit(main_, STEP_CMPI, 0, Read(w.Rd), 0, w.K); break;
        case W_SET: Result(w.Rd, Set_Steps[w.Index], 0, 0, 0); break;
        case W_TEST_ZERO: Result(w.Rd, w.Index == 0 ? STEP_TEQ : STEP_TNE, Read(w.Rd), 0, 0); break;
        case W_LOAD: Load(w); break;
        case W_STORE: Store(w); break;
        case W_FAULT_TEST: Emit(main_, Fault_Steps[w.Index], 0, Read(w.Rd), 0, 0); break;
        case W_XDZ: {
            const unsigned r0 = Read(0);
            Emit(main_, STEP_XDZ, 0, r0, Read(w.Rd), 0);
            break;
        }
        case W_SYS1:
            // Rows beyond the table leave r0 as it is.
            if (w.K < SYS1_ROWS) {
                const unsigned argument = Read(0);
                if (w.K == SYS1_SIN || w.K == SYS1_COS) {
                    Trigonometric_Step& step = (w.K == SYS1_SIN ? sines_ : cosines_).Add();
                    step = {main_.Count, argument, versions_[argument]};
                }
                Result(0, Sys1_Steps[w.K], argument, 0, 0);
            }
            break;
        case W_SYS2:
            if (w.K < SYS2_ROWS) {
                const unsigned a = Read(0);
                Result(0, Sys2_Steps[w.K], a, Read(1), 0);
            }
            break;
        case W_TRAP:
            // A scalar internal function reads its parameters and writes no
            // slot: what the frame holds stays known.
            Result(0, STEP_TRAP, 0, 0, w.K);
            break;
        case W_TRAPS:
            Before_Frame_Writes();
            Emit(main_, STEP_TRAPS, 0, 0, 0, w.K);
            break;
        case W_GROW:
            Emit(main_, STEP_GROW, 0, 0, 0, w.K);
            room_end_ = std::max(room_end_, frame_shift_ + w.K + 1);
            break;
        case W_PUSH:
            Emit(main_, STEP_PUSH, 0, 0, 0, w.K);
            frame_shift_ += w.K;
            break;
        case W_POP:
            Emit(main_, STEP_POP, 0, 0, 0, w.K);
            frame_shift_ -= w.K;
            break;
        case W_BRANCH:
        case W_JMP:
        case W_JSR: {
            Restore_Registers(main_);
            // The target word for now, marked as this program's; made a
            // step index when the program is done.
            uint16_t code = STEP_JSR;
            if (w.Kind == W_BRANCH) code = Branch_Steps[w.Index];
            if (w.Kind == W_JMP) code = STEP_JMP;
            Emit(main_, code, 0, 0, 0, w.K < program.Size ? w.K : program.Size, program.Mark);
            return w.Kind != W_BRANCH;
        }
        case W_CALL:
            if (Call_In_Place(w.K, program, at)) break;
            Restore_Registers(main_);
            Emit(main_, STEP_CALL, 0, 0, 0, w.K);
            return true;
        case W_RTS:
            if (program.In_Place) break;  // the caller goes on
            Return();
            Reset();
            return true;
    }
    return false;
}

void Translator::Translate_Words(Program_Words& program) {
    const uint32_t size = program.Size;
    const uint32_t first = main_.Count;
    // Which words other words jump to, and how often.
    Word_Table targeted_table(size + 1);
    uint32_t* targeted = targeted_table.Entries;
    for (uint32_t i = 0; i < size; i++) {
        const Decoded w = Decode(program.Words[i]);
        if (Transfers(w.Kind)) targeted[w.K < size ? w.K : size]++;
    }
    program.Targeted = targeted;
    // The first step of each word, and of the end.
    Word_Table first_step_table(size + 1);
    uint32_t* first_step = first_step_table.Entries;
    bool arrived = false;  // control may come to the next word from elsewhere only
    for (uint32_t i = program.Start; i <= size; i++) {
        block_start_ = arrived || targeted[i] != 0;
        if (block_start_) {
            Restore_Registers(main_);
            accumulator_ = NO_CELL;
        }
        first_step[i] = main_.Count;
        last_word_step_ = main_.Count - 1;
        if (i == size) {
            if (!program.In_Place) Return();
            break;
        }
        const Decoded w = Decode(program.Words[i]);
        // A conditional branch over one move that nothing else enters is
        // a choice between two cells.
        if (w.Kind == W_BRANCH && w.K == i + 2 && i + 1 < size && targeted[i + 1] == 0) {
            const Decoded move = Decode(program.Words[i + 1]);
            if (move.Kind == W_MOVE && move.Rd != move.Rs) {
                if (Compare_And_Keep(program, i, w, move)) {
                    first_step[i + 1] = main_.Count;
                    targeted[i + 2]--;
                    arrived = false;
                    i++;
                    continue;
                }
                const unsigned keep = Read(move.Rd);
                const unsigned other = Read(move.Rs);
                Result(move.Rd, Keep_Steps[w.Index], keep, other, 0);
                first_step[i + 1] = main_.Count;
                targeted[i + 2]--;
                arrived = false;
                i++;
                continue;
            }
        }
        arrived = Word(program, w, i);
    }
    // This program's branch targets from words to steps.
    for (uint32_t s = first; s < main_.Count; s++) {
        VM_Step& step = main_.Entries[s];
        if (Is_Transfer_Step(step.Code) && step.L == program.Mark) {
            step.K = first_step[step.K];
            step.L = 0;
        }
    }
    program.Targeted = nullptr;
}

// A sine and a cosine of the same value (the same cell, not written in
// between) are taken through the run's cache of both, where one sincos
// gives the two (the same bits); other sines and cosines are plain calls,
// which cost less than a sincos each.
void Translator::Pair_Sines_And_Cosines() {
    auto by_value = [](const Trigonometric_Step& a, const Trigonometric_Step& b) {
        return a.Cell != b.Cell ? a.Cell < b.Cell : a.Version < b.Version;
    };
    Trigonometric_Step* sines = sines_.Entries;
    Trigonometric_Step* cosines = cosines_.Entries;
    std::sort(sines, sines + sines_.Count, by_value);
    std::sort(cosines, cosines + cosines_.Count, by_value);
    // Both lists in order of their values: the runs of equal values meet.
    uint32_t i = 0, j = 0;
    while (i < sines_.Count && j < cosines_.Count) {
        if (by_value(sines[i], cosines[j])) {
            i++;
        } else if (by_value(cosines[j], sines[i])) {
            j++;
        } else {
            const Trigonometric_Step value = sines[i];
            for (; i < sines_.Count && !by_value(value, sines[i]); i++) {
                main_.Entries[sines[i].Step].Code += STEP_PAIRED_SIN - STEP_SIN;
            }
            for (; j < cosines_.Count && !by_value(value, cosines[j]); j++) {
                main_.Entries[cosines[j].Step].Code += STEP_PAIRED_COS - STEP_COS;
            }
        }
    }
}

VM_Step* Translator::Translate(const uint32_t* program, uint32_t size, uint32_t* count_out) {
    Program_Words words = {program, size, function_, false, ++marks_, 0};
    Translate_Words(words);
    Pair_Sines_And_Cosines();
    // The restores follow the main steps.
    for (uint32_t s = 0; s < main_.Count; s++) {
        VM_Step& step = main_.Entries[s];
        if (step.Code == STEP_RTS_MAPPED || step.Code == STEP_RTS_MAPPED + STEP_A_FROM_ACCUMULATOR) {
            step.K += main_.Count;
        }
    }
    const uint32_t count = main_.Count + restores_.Count;
    VM_Step* steps = static_cast<VM_Step*>(VYR_MALLOC(static_cast<int>(count * sizeof(VM_Step)), "fn: steps"));
    std::memcpy(steps, main_.Entries, main_.Count * sizeof(VM_Step));
    if (restores_.Count != 0) std::memcpy(steps + main_.Count, restores_.Entries, restores_.Count * sizeof(VM_Step));
    *count_out = count;
    return steps;
}

}  // namespace

VM_Step* VM_Translate_Program(const uint32_t* program, uint32_t size, uint32_t function, uint32_t* count) {
    Translator translator(function);
    return translator.Translate(program, size, count);
}
