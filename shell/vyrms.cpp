// The message system: attributes, lists and objects, their stream encoding,
// contexts with queues and dispatch, and the server-mode text transport.
// Owns Render_Context, Output_Context, Server_Mode and the table of open contexts.
#include "shell/vyrms.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

// Both globals must name a context in the open table or be null. VYRMS_Queue_Send needs an open
// Output_Context and VYRMS_Queue_Receive an open Render_Context, even when the queue they work on
// belongs to another context.
VYRMSContext* Render_Context = nullptr;
VYRMSContext* Output_Context = nullptr;
// The value 1 sends Output_Context's queue to standard output as text lines and makes
// Render_Context's queue read standard input. The queue functions in this file compare with
// exactly 1, so any other value leaves both queues in memory.
unsigned char Server_Mode = 0;
// Set to n above 0, the nth following call of Allocate or Reallocate returns null and the others
// go through. With 2, the first call lowers it to 1 and succeeds, the second lowers it to 0 and
// fails; at 0 nothing is counted any more.
int VYRMS_Fail_Allocation_Countdown = 0;
// Eight characters without a terminating NUL, so it has to be copied and compared with a length of
// 8 and not as a C string.
const char VYRMS_MAGIC[8] = {'V', 'Y', 'R', 'L', 'U', 'X', 'M', 'S'};

// A macro rather than a function so that __LINE__ gives the line of the check that failed.
#define VYRMS_CHECK(condition, text) VYRMS_ASSERT((condition), (text), "vyrms", __LINE__)

// Prints a failed condition to standard error and hands the condition back, so that a caller can
// report and branch in one if. It does not stop the program: the caller still has to take its own
// failure path.
int VYRMS_ASSERT(int condition, const char* text, const char* source_name, int line) {
    if (!condition)
        std::fprintf(stderr, "VYRMS_ASSERT failed in %s line %d: %s\n",
                     source_name ? source_name : "", line, text ? text : "");
    return condition;
}

namespace {

// ---------------------------------------------------------------------------
// Allocation: the system allocator, with the test switch that fails one call.

bool Allocation_Fails() {
    if (VYRMS_Fail_Allocation_Countdown <= 0) return false;
    return --VYRMS_Fail_Allocation_Countdown == 0;
}

// malloc(0) may return null, which callers would take for exhaustion, so a request for 0 bytes
// asks for 1. The bytes are uninitialised, and the block goes back through Release.
void* Allocate(size_t size) {
    if (Allocation_Fails()) return nullptr;
    return std::malloc(size ? size : 1);
}

// As with realloc, a null result leaves the old block valid and still owned by the caller, so
// callers keep the old pointer until they have checked the result. A null block makes this a plain
// allocation.
void* Reallocate(void* block, size_t size) {
    if (Allocation_Fails()) return nullptr;
    return std::realloc(block, size ? size : 1);
}

void Release(void* block) { std::free(block); }

// ---------------------------------------------------------------------------
// Record helpers

void Make_Empty(VYRMSAttr* attribute) {
    // Overwrites the record without releasing its data. It is meant for raw storage and for
    // records whose contents have moved elsewhere; a record that still owns something needs
    // VYRMSAttr_Delete.
    attribute->type = VYRMS_TYPE_NULL;
    attribute->size = 0;
    attribute->data = nullptr;
}

bool Is_Empty(const VYRMSAttr* attribute) {
    return attribute->type == VYRMS_TYPE_NULL && attribute->size == 0 && !attribute->data;
}

// The three types share one layout: data points to the first node of a chain and size holds the
// number of nodes. LOCK only marks an object while an operation on it runs.
bool Is_Object_Type(VYRMSType type) {
    return type == VYRMS_TYPE_OBJE || type == VYRMS_TYPE_LOCK || type == VYRMS_TYPE_RESU;
}

bool Is_Container_Type(VYRMSType type) { return type == VYRMS_TYPE_LIST || Is_Object_Type(type); }

// Records the object operations may work on: unlocked objects, and empty
// attributes, which become objects.
bool Holds_Object(const VYRMSAttr* attribute) {
    return attribute->type == VYRMS_TYPE_OBJE || attribute->type == VYRMS_TYPE_RESU ||
           Is_Empty(attribute);
}

// Meaningful only for the object types and for empty attributes, where the chain is null. For
// other types data points to plain bytes or to an array of items.
VYRMSNode* First_Node(const VYRMSAttr* object) { return static_cast<VYRMSNode*>(object->data); }

VYRMSAttr* List_Items(const VYRMSAttr* list) { return static_cast<VYRMSAttr*>(list->data); }

// A list without a block counts as 0 items whatever its size field says, so loops over the items
// do not follow a null pointer.
int32_t List_Item_Count(const VYRMSAttr* list) { return list->data ? list->size : 0; }

// The items of a list of count items live in a block with room for
// List_Room(count) of them, a power of two, so that appending one item at a
// time takes amortised constant time.
size_t List_Room(int32_t count) {
    // Counts 0 and 1 give 1, 4 gives 4 and 5 gives 8. The room is not stored anywhere: every place
    // that allocates a list block must use this rule, because VYRMSAttrList_Append works out from
    // the count alone whether the block is full.
    size_t room = 1;
    while (room < static_cast<size_t>(count)) room *= 2;
    return room;
}

// Reads the next pointer before the node is released. Nested lists and objects are released
// through VYRMSAttr_Delete, which comes back here for their own chains. A null node is an empty
// chain.
void Delete_Chain(VYRMSNode* node) {
    while (node) {
        VYRMSNode* next = node->next;
        VYRMSAttr_Delete(&node->value);
        Release(node);
        node = next;
    }
}

// Deletes items[count-1] down to items[0].
void Delete_Items(VYRMSAttr* items, int32_t count) {
    // Releases what the items own but not the block that holds them. A count of 0 does nothing, so
    // a copy or decode that stopped halfway can pass the number of items it had finished.
    for (int32_t i = count - 1; i >= 0; i--) VYRMSAttr_Delete(&items[i]);
}

// A linear search from the front. Read_Attr does not look for repeated keys, so a decoded object
// can hold a key twice; the node found is then the one that came last in the stream, because
// decoding links each node in front.
VYRMSNode* Find_Node(const VYRMSObject* object, VYRMSType key) {
    for (VYRMSNode* node = First_Node(object); node; node = node->next)
        if (node->key == key) return node;
    return nullptr;
}

// The checks every guarded object operation starts with.
int32_t Check_Object(const VYRMSObject* object) {
    // The locked state is reported under its own code before the general type test. Success is
    // zero, which lets callers write the check and the early return as one if.
    if (!object) return VYRMS_BAD_ARGUMENT;
    if (object->type == VYRMS_TYPE_LOCK) return VYRMS_LOCKED;
    if (!Holds_Object(object)) return VYRMS_WRONG_TYPE;
    return VYRMS_SUCCESS;
}

// The type an object carries again once an operation on it ends: a result
// object stays one, anything else (an empty attribute included) is an object.
VYRMSType Unlocked_Type(VYRMSType type) {
    return type == VYRMS_TYPE_RESU ? VYRMS_TYPE_RESU : VYRMS_TYPE_OBJE;
}

// Marks an object LOCK while an operation on it runs.
class Object_Guard {
public:
    // Keeps the type to restore before overwriting it, so each return path of the operation
    // unlocks the object. Check_Object must have passed first, since an object that is already
    // LOCK would come out as OBJE. An empty attribute comes out as OBJE even when the operation
    // fails, for example after a lookup of a missing key.
    explicit Object_Guard(VYRMSObject* object)
        : object_(object), unlocked_(Unlocked_Type(object->type)) {
        object_->type = VYRMS_TYPE_LOCK;
    }
    ~Object_Guard() { object_->type = unlocked_; }
    // A copied guard would restore the type a second time, perhaps while a later operation has the
    // object locked.
    Object_Guard(const Object_Guard&) = delete;
    Object_Guard& operator=(const Object_Guard&) = delete;

private:
    VYRMSObject* object_;
    VYRMSType unlocked_;
};

// Moves value under key: replaces a present key's value or links a new node
// in front. The object is not guarded here.
int32_t Store_Value(VYRMSObject* object, VYRMSType key, VYRMSAttr* value) {
    // On success the object owns the value's data and the caller must not delete its record. When
    // VYRMS_NO_MEMORY is returned nothing has changed and the value still belongs to the caller.
    if (VYRMSNode* node = Find_Node(object, key)) {
        VYRMSAttr_Delete(&node->value);
        node->value = *value;
        return VYRMS_SUCCESS;
    }
    VYRMSNode* node = static_cast<VYRMSNode*>(Allocate(sizeof(VYRMSNode)));
    if (!VYRMS_CHECK(node != nullptr, "VYRMSObject_Set failed, out of memory"))
        return VYRMS_NO_MEMORY;
    // New keys go to the front, so the chain runs from the newest key to the oldest. The size
    // field rises with each linked node and must stay equal to the length of the chain.
    node->previous = nullptr;
    node->next = First_Node(object);
    node->key = key;
    node->value = *value;
    if (node->next) node->next->previous = node;
    object->data = node;
    object->size++;
    return VYRMS_SUCCESS;
}

// Reads a TYPE value without marking the object (for the sources of copies
// and merges); the codes are those of VYRMSObject_GetType.
int32_t Read_Type_Value(const VYRMSObject* object, VYRMSType key, VYRMSType* out) {
    if (int32_t result = Check_Object(object)) return result;
    const VYRMSNode* node = Find_Node(object, key);
    if (!node) return VYRMS_BAD_ARGUMENT;
    // VYRMSAttr_Get takes the capacity and returns the copied length through the same variable, so
    // it needs a local one here.
    int32_t size = sizeof(VYRMSType);
    return VYRMSAttr_Get(&node->value, VYRMS_TYPE_TYPE, out, &size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Attributes

int32_t VYRMSAttr_New(VYRMSAttr* attribute) {
    // The old contents are overwritten unread, so the record must be new, or its data already
    // moved or released.
    if (!attribute) return VYRMS_BAD_ARGUMENT;
    Make_Empty(attribute);
    return VYRMS_SUCCESS;
}

// Stores a private copy of the bytes in a record that holds nothing yet. A record with data or a
// nonzero size is refused, because overwriting it would lose its block. The data pointer must be
// non-null even for size 0, where no block is made. On failure the record is unchanged.
int32_t VYRMSAttr_Set(VYRMSAttr* attribute, VYRMSType type, const void* data, int32_t size) {
    if (!attribute || !data || size < 0 || attribute->data || attribute->size != 0)
        return VYRMS_BAD_ARGUMENT;
    // List and object types are refused because their data is a structure of items or nodes that
    // VYRMSAttr_Delete walks, not a run of bytes.
    if (Is_Container_Type(type)) return VYRMS_BAD_ARGUMENT;
    void* block = nullptr;
    if (size > 0) {
        block = Allocate(size);
        if (!VYRMS_CHECK(block != nullptr, "VYRMSAttr_Set failed, out of memory"))
            return VYRMS_NO_MEMORY;
        std::memcpy(block, data, size);
    }
    attribute->type = type;
    attribute->size = size;
    attribute->data = block;
    return VYRMS_SUCCESS;
}

// The size argument is the buffer's capacity on entry and the number of bytes copied on success.
// When the capacity is too small it receives the size needed, and this test comes before the type
// test: asking for a 4-byte integer where a 10-byte string is stored gives VYRMS_TOO_SMALL and 10,
// not VYRMS_WRONG_TYPE.
int32_t VYRMSAttr_Get(const VYRMSAttr* attribute, VYRMSType type, void* buffer, int32_t* size) {
    if (!attribute || !buffer || !size || *size < 0) return VYRMS_BAD_ARGUMENT;
    if (Is_Container_Type(type)) return VYRMS_BAD_ARGUMENT;
    if (*size < attribute->size) {
        *size = attribute->size;
        return VYRMS_TOO_SMALL;
    }
    if (attribute->type != type) return VYRMS_WRONG_TYPE;
    // A record with a size but no data copies nothing and reports 0 bytes.
    int32_t copied = attribute->data ? attribute->size : 0;
    if (copied > 0) std::memcpy(buffer, attribute->data, copied);
    *size = copied;
    return VYRMS_SUCCESS;
}

// For a list or an object this is the number of items or nodes, not bytes. For a string stored by
// VYRMSObject_SetString it counts the terminating NUL.
int32_t VYRMSAttr_Size(const VYRMSAttr* attribute, int32_t* size) {
    if (!attribute || !size) return VYRMS_BAD_ARGUMENT;
    *size = attribute->size;
    return VYRMS_SUCCESS;
}

int32_t VYRMSAttr_Type(const VYRMSAttr* attribute, VYRMSType* type) {
    if (!attribute || !type) return VYRMS_BAD_ARGUMENT;
    *type = attribute->type;
    return VYRMS_SUCCESS;
}

// Objects go through VYRMSObject_Copy (a result object stays one), lists
// through VYRMSAttrList_Copy; a locked object cannot be copied (-15).
int32_t VYRMSAttr_Copy(const VYRMSAttr* source, VYRMSAttr* destination) {
    // The destination is overwritten without releasing what it held, so it must not own anything.
    // A negative size is refused before it can be converted to an allocation size.
    if (!source || !destination || source == destination || source->size < 0)
        return VYRMS_BAD_ARGUMENT;
    if (Is_Object_Type(source->type)) {
        // VYRMSObject_Copy produces an OBJE, so the result type is put back afterwards. A locked
        // source fails in the class lookup there, and that failure comes back as VYRMS_NO_CLASS.
        int32_t result = VYRMSObject_Copy(source, destination);
        if (result == VYRMS_SUCCESS) destination->type = Unlocked_Type(source->type);
        return result;
    }
    if (source->type == VYRMS_TYPE_LIST) return VYRMSAttrList_Copy(source, destination);
    void* block = nullptr;
    if (source->data && source->size > 0) {
        block = Allocate(source->size);
        if (!VYRMS_CHECK(block != nullptr, "VYRMSAttr_Copy failed, out of memory")) {
            Make_Empty(destination);
            return VYRMS_NO_MEMORY;
        }
        std::memcpy(block, source->data, source->size);
    }
    destination->type = source->type;
    // Without a block the size becomes 0 too, so the copy is consistent even when the source had a
    // size but no data.
    destination->size = block ? source->size : 0;
    destination->data = block;
    return VYRMS_SUCCESS;
}

// Releases according to the type and goes down through nested lists and objects. The record ends
// up empty, so deleting it again finds nothing to release. Unlike VYRMSObject_Delete it also works
// on a locked object.
int32_t VYRMSAttr_Delete(VYRMSAttr* attribute) {
    if (!attribute) return VYRMS_BAD_ARGUMENT;
    if (Is_Object_Type(attribute->type)) {
        Delete_Chain(First_Node(attribute));
    } else if (attribute->type == VYRMS_TYPE_LIST) {
        Delete_Items(List_Items(attribute), List_Item_Count(attribute));
        Release(attribute->data);
    } else {
        Release(attribute->data);
    }
    Make_Empty(attribute);
    return VYRMS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Lists

int32_t VYRMSAttrList_New(VYRMSAttrList* list) {
    // No block is allocated until the first append. Whatever the record held before is overwritten
    // without being released.
    if (!list) return VYRMS_BAD_ARGUMENT;
    list->type = VYRMS_TYPE_LIST;
    list->size = 0;
    list->data = nullptr;
    return VYRMS_SUCCESS;
}

// Moves the item into the list by copying its record. On success the list owns the item's data,
// but the caller's record is not cleared here, so the caller must not delete it. A null item
// counts as success and adds nothing.
int32_t VYRMSAttrList_Append(VYRMSAttrList* list, VYRMSAttr* item) {
    if (!list) return VYRMS_BAD_ARGUMENT;
    if (list->type != VYRMS_TYPE_LIST) return VYRMS_WRONG_TYPE;
    if (!item) return VYRMS_SUCCESS;
    if (item == list) return VYRMS_BAD_ARGUMENT;
    int32_t count = List_Item_Count(list);
    VYRMSAttr* items = static_cast<VYRMSAttr*>(list->data);
    // The block is full when the count equals its room: with 4 items the room is 4, so the fifth
    // item makes the block grow to 8, while 5 to 7 items leave a free slot. A count of 0 needs its
    // own test because List_Room(0) is 1 although no block exists.
    if (count == 0 || List_Room(count) == static_cast<size_t>(count)) {
        items = static_cast<VYRMSAttr*>(Reallocate(list->data, List_Room(count + 1) * sizeof(VYRMSAttr)));
        if (!VYRMS_CHECK(items != nullptr, "VYRMSAttrList_Append failed, out of memory"))
            return VYRMS_NO_MEMORY;
    }
    items[count] = *item;
    // Reallocate may have moved the block, so the pointer is stored even though the old one was
    // known. Data and size change only after the growth succeeded, which leaves the list whole
    // when memory runs out.
    list->data = items;
    list->size = count + 1;
    return VYRMS_SUCCESS;
}

// Indexes run from 1 to the count. The result is a full copy that the caller has to delete, and
// the previous contents of the output record are overwritten without being released.
int32_t VYRMSAttrList_GetNth(const VYRMSAttrList* list, int32_t index, VYRMSAttr* out) {
    if (!list) return VYRMS_BAD_ARGUMENT;
    if (list->type != VYRMS_TYPE_LIST) return VYRMS_WRONG_TYPE;
    if (!out || !list->data || index < 1 || index > list->size) return VYRMS_BAD_ARGUMENT;
    return VYRMSAttr_Copy(&List_Items(list)[index - 1], out);
}

int32_t VYRMSAttrList_SetNth(VYRMSAttrList* list, int32_t index, VYRMSAttr* item) {
    if (!list) return VYRMS_BAD_ARGUMENT;
    if (list->type != VYRMS_TYPE_LIST) return VYRMS_WRONG_TYPE;
    if (!item || item == list || !list->data || index < 1 || index > list->size)
        return VYRMS_BAD_ARGUMENT;
    // The new item is moved in and belongs to the list afterwards. An item that already is this
    // slot returns early, because deleting the slot first would destroy the value to be stored.
    VYRMSAttr* slot = &List_Items(list)[index - 1];
    if (slot == item) return VYRMS_SUCCESS;
    VYRMSAttr_Delete(slot);
    *slot = *item;
    return VYRMS_SUCCESS;
}

// The index starts at 1. The item's data is released, the later items close the gap and the block
// shrinks to the room for the new count.
int32_t VYRMSAttrList_RemoveNth(VYRMSAttrList* list, int32_t index) {
    if (!list) return VYRMS_BAD_ARGUMENT;
    if (list->type != VYRMS_TYPE_LIST) return VYRMS_WRONG_TYPE;
    if (!list->data || index < 1 || index > list->size) return VYRMS_BAD_ARGUMENT;
    VYRMSAttr* items = List_Items(list);
    VYRMSAttr_Delete(&items[index - 1]);
    // With 5 items and index 2, the last 5 - 2 = 3 records move down one place. Their ownership
    // moves with them, so the record left over at the end must not be deleted.
    std::memmove(&items[index - 1], &items[index], (list->size - index) * sizeof(VYRMSAttr));
    int32_t remaining = list->size - 1;
    list->size = remaining;
    // An emptied list goes back to having no block, the state VYRMSAttrList_New gives.
    if (remaining == 0) {
        Release(items);
        list->data = nullptr;
        return VYRMS_SUCCESS;
    }
    // Going from 5 items to 4 lowers the room from 8 to 4; going from 7 to 6 keeps it at 8. When
    // this call fails the item is already gone and the count lowered, and the list keeps its old,
    // larger block, so VYRMS_NO_MEMORY here does not mean that the list is unchanged.
    void* smaller = Reallocate(items, List_Room(remaining) * sizeof(VYRMSAttr));
    if (!VYRMS_CHECK(smaller != nullptr, "VYRMSAttrList_RemoveNth failed, out of memory"))
        return VYRMS_NO_MEMORY;
    list->data = smaller;
    return VYRMS_SUCCESS;
}

int32_t VYRMSAttrList_RemoveLast(VYRMSAttrList* list) {
    if (!list) return VYRMS_BAD_ARGUMENT;
    if (list->type != VYRMS_TYPE_LIST) return VYRMS_WRONG_TYPE;
    if (list->size < 1) return VYRMS_BAD_ARGUMENT;
    return VYRMSAttrList_RemoveNth(list, list->size);
}

// A record that is no list gives VYRMS_BAD_ARGUMENT here, where most list functions answer
// VYRMS_WRONG_TYPE.
int32_t VYRMSAttrList_Count(const VYRMSAttrList* list, int32_t* count) {
    if (!list || list->type != VYRMS_TYPE_LIST || !count) return VYRMS_BAD_ARGUMENT;
    *count = list->size;
    return VYRMS_SUCCESS;
}

// Leaves an empty attribute, not an empty list: VYRMSAttrList_New has to run before the next
// append, which otherwise returns VYRMS_WRONG_TYPE. A list with no items is refused with
// VYRMS_BAD_ARGUMENT.
int32_t VYRMSAttrList_Clear(VYRMSAttrList* list) {
    if (!list) return VYRMS_BAD_ARGUMENT;
    if (list->type != VYRMS_TYPE_LIST) return VYRMS_WRONG_TYPE;
    if (!list->data || list->size < 1) return VYRMS_BAD_ARGUMENT;
    Delete_Items(List_Items(list), list->size);
    Release(list->data);
    Make_Empty(list);
    return VYRMS_SUCCESS;
}

// A record that is no list (a wrapper may hold anything) is deleted as what
// it is, so that nothing leaks.
int32_t VYRMSAttrList_Delete(VYRMSAttrList* list) {
    if (!list) return VYRMS_BAD_ARGUMENT;
    int32_t result = VYRMS_SUCCESS;
    // VYRMSAttrList_Clear refuses a list without items, so that case takes the other branch
    // together with records of other types.
    if (list->type == VYRMS_TYPE_LIST && list->data && list->size > 0)
        result = VYRMSAttrList_Clear(list);
    else
        VYRMSAttr_Delete(list);
    Make_Empty(list);
    return result;
}

int32_t VYRMSAttrList_Copy(const VYRMSAttrList* source, VYRMSAttrList* destination) {
    // A size above 0 without a block is refused below, since the loop would read items through a
    // null pointer. The destination is overwritten without being released.
    if (!source || !destination || source == destination || source->size < 0)
        return VYRMS_BAD_ARGUMENT;
    if (source->type != VYRMS_TYPE_LIST) return VYRMS_WRONG_TYPE;
    if (source->size > 0 && !source->data) return VYRMS_BAD_ARGUMENT;
    if (source->size == 0) return VYRMSAttrList_New(destination);
    VYRMSAttr* items = static_cast<VYRMSAttr*>(Allocate(List_Room(source->size) * sizeof(VYRMSAttr)));
    if (!VYRMS_CHECK(items != nullptr, "VYRMSAttrList_Copy failed, out of memory")) {
        Make_Empty(destination);
        return VYRMS_NO_MEMORY;
    }
    const VYRMSAttr* originals = List_Items(source);
    // When the copy of item i fails, the items before it are deleted: a failure at i = 2 releases
    // items 1 and 0, then the block. The caller gets VYRMS_NO_CLASS whatever code the item's own
    // copy returned.
    for (int32_t i = 0; i < source->size; i++) {
        Make_Empty(&items[i]);
        if (VYRMSAttr_Copy(&originals[i], &items[i]) != VYRMS_SUCCESS) {
            Delete_Items(items, i);
            Release(items);
            Make_Empty(destination);
            return VYRMS_NO_CLASS;
        }
    }
    destination->type = VYRMS_TYPE_LIST;
    destination->size = source->size;
    destination->data = items;
    return VYRMS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Objects

int32_t VYRMSObject_New(VYRMSObject* object, VYRMSType object_class) {
    // The class is an ordinary value under the OCLA key, which copy and merge look up and insist
    // on. Old contents are overwritten without being released. If the class cannot be stored, an
    // object without keys remains.
    if (!object) return VYRMS_BAD_ARGUMENT;
    object->type = VYRMS_TYPE_OBJE;
    object->size = 0;
    object->data = nullptr;
    return VYRMSObject_SetType(object, VYRMS_KEY_OCLA, object_class);
}

// On success the value's data belongs to the object and the caller must not delete its record; on
// failure it stays with the caller. An object is refused as its own value, since its chain would
// then lead back to itself.
int32_t VYRMSObject_Set(VYRMSObject* object, VYRMSAttr* value, VYRMSType key) {
    if (int32_t result = Check_Object(object)) return result;
    if (!value || value == object) return VYRMS_BAD_ARGUMENT;
    Object_Guard guard(object);
    return Store_Value(object, key, value);
}

// Gives a full copy that the caller must delete. The object is not const because it is locked
// while it is read, and a missing key is reported as VYRMS_BAD_ARGUMENT.
int32_t VYRMSObject_Get(VYRMSObject* object, VYRMSType key, VYRMSAttr* out) {
    if (int32_t result = Check_Object(object)) return result;
    if (!out || out == object) return VYRMS_BAD_ARGUMENT;
    Object_Guard guard(object);
    const VYRMSNode* node = Find_Node(object, key);
    if (!node) return VYRMS_BAD_ARGUMENT;
    return VYRMSAttr_Copy(&node->value, out);
}

int32_t VYRMSObject_AppendToList(VYRMSObject* object, VYRMSType key, VYRMSAttr* item) {
    if (int32_t result = Check_Object(object)) return result;
    if (!item || item == object) return VYRMS_BAD_ARGUMENT;
    Object_Guard guard(object);
    VYRMSNode* node = Find_Node(object, key);
    // The first append under a key creates the list. If the append itself then fails, the new
    // empty list stays in the object. A key that already holds something other than a list makes
    // the append return VYRMS_WRONG_TYPE.
    if (!node) {
        VYRMSAttrList list;
        VYRMSAttr_New(&list);
        int32_t result = VYRMSAttrList_New(&list);
        if (result == VYRMS_SUCCESS) result = Store_Value(object, key, &list);
        if (result != VYRMS_SUCCESS) {
            VYRMSAttr_Delete(&list);
            return result;
        }
        // Store_Value copied the list record into a new node, so the append has to work on the
        // node's record; growing the local one would leave the object with an outdated count and
        // block pointer.
        node = Find_Node(object, key);
    }
    const int32_t result = VYRMSAttrList_Append(&node->value, item);
    // The list now owns the item's data, so the caller's record is emptied. The caller may
    // therefore delete its record after success as well as after failure.
    if (result == VYRMS_SUCCESS) VYRMSAttr_New(item);
    return result;
}

int32_t VYRMSObject_Remove(VYRMSObject* object, VYRMSType key) {
    if (int32_t result = Check_Object(object)) return result;
    Object_Guard guard(object);
    VYRMSNode* node = Find_Node(object, key);
    if (!node) return VYRMS_BAD_ARGUMENT;
    // A node without a predecessor is the head of the chain, so the object's own pointer moves on
    // instead. The value and node are released only after both neighbours have been relinked.
    if (node->previous)
        node->previous->next = node->next;
    else
        object->data = node->next;
    if (node->next) node->next->previous = node->previous;
    VYRMSAttr_Delete(&node->value);
    Release(node);
    object->size--;
    return VYRMS_SUCCESS;
}

// Returns a result code, not a truth value: a present key gives VYRMS_SUCCESS, which is zero. A
// missing key has its own code, VYRMS_ABSENT, where the other operations answer
// VYRMS_BAD_ARGUMENT.
int32_t VYRMSObject_Exist(VYRMSObject* object, VYRMSType key) {
    if (int32_t result = Check_Object(object)) return result;
    Object_Guard guard(object);
    return Find_Node(object, key) ? VYRMS_SUCCESS : VYRMS_ABSENT;
}

int32_t VYRMSObject_Count(VYRMSObject* object, int32_t* count) {
    if (int32_t result = Check_Object(object)) return result;
    // Check_Object has already turned locked objects away, so this changes only an empty
    // attribute, which becomes an object as it would under a guard.
    object->type = Unlocked_Type(object->type);
    if (!count) return VYRMS_BAD_ARGUMENT;
    *count = object->size;
    return VYRMS_SUCCESS;
}

// Releases the nodes but leaves an object without keys, OBJE or RESU as before, where
// VYRMSAttr_Delete leaves an empty attribute. A locked object is refused.
int32_t VYRMSObject_Delete(VYRMSObject* object) {
    if (int32_t result = Check_Object(object)) return result;
    Object_Guard guard(object);
    Delete_Chain(First_Node(object));
    object->data = nullptr;
    object->size = 0;
    return VYRMS_SUCCESS;
}

// The copy lists the keys in the reverse of the source's order, OCLA last.
int32_t VYRMSObject_Copy(const VYRMSObject* source, VYRMSObject* destination) {
    if (!source || !destination || source == destination) return VYRMS_BAD_ARGUMENT;
    VYRMSType object_class;
    if (Read_Type_Value(source, VYRMS_KEY_OCLA, &object_class) != VYRMS_SUCCESS)
        return VYRMS_NO_CLASS;
    // The class is stored first. When the loop meets the source's own OCLA, the value in that node
    // is replaced, so the key does not appear twice. A source chain of B, A, OCLA gives A, B, OCLA
    // in the copy.
    if (VYRMSObject_New(destination, object_class) != VYRMS_SUCCESS) return VYRMS_NO_CLASS;
    for (const VYRMSNode* node = First_Node(source); node; node = node->next) {
        VYRMSAttr copy;
        Make_Empty(&copy);
        int32_t result = VYRMSAttr_Copy(&node->value, &copy);
        if (result == VYRMS_SUCCESS) {
            result = VYRMSObject_Set(destination, &copy, node->key);
            if (result != VYRMS_SUCCESS) VYRMSAttr_Delete(&copy);
        }
        // The partial copy is released and the destination stays an object without keys. Each
        // failure inside the loop is reported as VYRMS_NO_MEMORY, whatever its own code was.
        if (result != VYRMS_SUCCESS) {
            VYRMS_CHECK(false, "VYRMSObject_Copy failed, out of memory");
            VYRMSObject_Delete(destination);
            return VYRMS_NO_MEMORY;
        }
    }
    return VYRMS_SUCCESS;
}

// Puts copies of the source's values into the destination, replacing those under the same keys and
// keeping the others. Both objects must carry the same class.
int32_t VYRMSObject_Merge(const VYRMSObject* source, VYRMSObject* destination) {
    if (!source || !destination) return VYRMS_BAD_ARGUMENT;
    if (source->type == VYRMS_TYPE_LOCK || destination->type == VYRMS_TYPE_LOCK)
        return VYRMS_LOCKED;
    VYRMSType source_class, destination_class;
    if (Read_Type_Value(source, VYRMS_KEY_OCLA, &source_class) != VYRMS_SUCCESS ||
        Read_Type_Value(destination, VYRMS_KEY_OCLA, &destination_class) != VYRMS_SUCCESS)
        return VYRMS_NO_CLASS;
    if (source_class != destination_class) return VYRMS_WRONG_TYPE;
    // The destination is locked for the whole merge, so values go in through Store_Value;
    // VYRMSObject_Set would refuse the locked object.
    Object_Guard guard(destination);
    for (const VYRMSNode* node = First_Node(source); node; node = node->next) {
        VYRMSAttr copy;
        Make_Empty(&copy);
        int32_t result = VYRMSAttr_Copy(&node->value, &copy);
        if (result == VYRMS_SUCCESS) {
            result = Store_Value(destination, node->key, &copy);
            if (result != VYRMS_SUCCESS) VYRMSAttr_Delete(&copy);
        }
        // Keys merged before the failure stay in the destination: the merge is not undone.
        if (result != VYRMS_SUCCESS) {
            VYRMS_CHECK(false, "VYRMSObject_Merge failed, out of memory");
            return VYRMS_NO_MEMORY;
        }
    }
    return VYRMS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Typed setters and getters

namespace {

// Shared by the typed setters: builds a value from the caller's bytes and moves it into the
// object. A value already under the key is replaced whatever its type. If the object refuses the
// new one, it still belongs here and is deleted.
int32_t Set_Typed(VYRMSObject* object, VYRMSType key, VYRMSType type, const void* data,
                  int32_t size) {
    if (!object) return VYRMS_BAD_ARGUMENT;
    VYRMSAttr value;
    Make_Empty(&value);
    int32_t result = VYRMSAttr_Set(&value, type, data, size);
    if (result != VYRMS_SUCCESS) return result;
    result = VYRMSObject_Set(object, &value, key);
    if (result != VYRMS_SUCCESS) VYRMSAttr_Delete(&value);
    return result;
}

// A getter's temporary copy of one value, deleted when the getter ends.
class Fetched_Value {
public:
    // Result has to be checked before the value is used, since after a failed lookup the code
    // there tells what went wrong. The copy is deleted on each return path of the getter.
    Fetched_Value(VYRMSObject* object, VYRMSType key) {
        Make_Empty(&value_);
        result_ = VYRMSObject_Get(object, key, &value_);
    }
    ~Fetched_Value() { VYRMSAttr_Delete(&value_); }
    Fetched_Value(const Fetched_Value&) = delete;
    Fetched_Value& operator=(const Fetched_Value&) = delete;

    int32_t Result() const { return result_; }
    const VYRMSAttr* Value() const { return &value_; }
    // VYRMSAttr_Get with the expected size as capacity.
    int32_t Read(VYRMSType type, void* out, int32_t capacity) const {
        // The capacity is a by-value parameter, so the length that VYRMSAttr_Get writes back does
        // not reach the caller.
        return VYRMSAttr_Get(&value_, type, out, &capacity);
    }

private:
    VYRMSAttr value_;
    int32_t result_;
};

int32_t Get_Typed(VYRMSObject* object, VYRMSType key, VYRMSType type, void* out,
                  int32_t capacity) {
    // Typed getters can pass their output pointer on unchecked, because the sizeof in their calls
    // does not evaluate it and a null pointer is refused here.
    if (!out) return VYRMS_BAD_ARGUMENT;
    Fetched_Value fetched(object, key);
    if (fetched.Result() != VYRMS_SUCCESS) return fetched.Result();
    return fetched.Read(type, out, capacity);
}

}  // namespace

int32_t VYRMSObject_SetType(VYRMSObject* object, VYRMSType key, VYRMSType value) {
    return Set_Typed(object, key, VYRMS_TYPE_TYPE, &value, sizeof value);
}

int32_t VYRMSObject_SetInt(VYRMSObject* object, VYRMSType key, int32_t value) {
    return Set_Typed(object, key, VYRMS_TYPE_INT4, &value, sizeof value);
}

int32_t VYRMSObject_SetLong(VYRMSObject* object, VYRMSType key, int64_t value) {
    return Set_Typed(object, key, VYRMS_TYPE_INT8, &value, sizeof value);
}

int32_t VYRMSObject_SetFloat(VYRMSObject* object, VYRMSType key, float value) {
    return Set_Typed(object, key, VYRMS_TYPE_FLT4, &value, sizeof value);
}

int32_t VYRMSObject_SetBool(VYRMSObject* object, VYRMSType key, int32_t value) {
    // Each nonzero value is stored as the single byte 0xFF, so 2 comes back from
    // VYRMSObject_GetBool as 1.
    unsigned char byte = value ? 0xFF : 0x00;
    return Set_Typed(object, key, VYRMS_TYPE_BOOL, &byte, 1);
}

int32_t VYRMSObject_SetString(VYRMSObject* object, VYRMSType key, const char* text) {
    if (!object || !text) return VYRMS_BAD_ARGUMENT;
    size_t length = std::strlen(text);
    // The stored size is the length plus one for the NUL and must fit in 32 signed bits, which
    // makes INT32_MAX - 1 the longest text accepted.
    if (length >= static_cast<size_t>(INT32_MAX)) return VYRMS_BAD_ARGUMENT;
    return Set_Typed(object, key, VYRMS_TYPE_CSTR, text, static_cast<int32_t>(length) + 1);
}

int32_t VYRMSObject_GetType(VYRMSObject* object, VYRMSType key, VYRMSType* out) {
    return Get_Typed(object, key, VYRMS_TYPE_TYPE, out, sizeof *out);
}

int32_t VYRMSObject_GetInt(VYRMSObject* object, VYRMSType key, int32_t* out) {
    return Get_Typed(object, key, VYRMS_TYPE_INT4, out, sizeof *out);
}

int32_t VYRMSObject_GetLong(VYRMSObject* object, VYRMSType key, int64_t* out) {
    return Get_Typed(object, key, VYRMS_TYPE_INT8, out, sizeof *out);
}

// Accepts an integer value as well as a float. An integer beyond 24 bits is rounded: 16777217
// comes back as 16777216.
int32_t VYRMSObject_GetFloat(VYRMSObject* object, VYRMSType key, float* out) {
    if (!out) return VYRMS_BAD_ARGUMENT;
    Fetched_Value fetched(object, key);
    if (fetched.Result() != VYRMS_SUCCESS) return fetched.Result();
    int32_t result = fetched.Read(VYRMS_TYPE_FLT4, out, sizeof *out);
    // Only a type mismatch leads to the second attempt. Both types take 4 bytes, so a stored
    // integer passes the size test of the first read and is told apart by its type.
    if (result != VYRMS_WRONG_TYPE) return result;
    int32_t integer = 0;
    result = fetched.Read(VYRMS_TYPE_INT4, &integer, sizeof integer);
    if (result == VYRMS_SUCCESS) *out = static_cast<float>(integer);
    return result;
}

// The output is set to 0 before the lookup, so a caller that ignores the result sees false for a
// missing key or another type.
int32_t VYRMSObject_GetBool(VYRMSObject* object, VYRMSType key, int32_t* out) {
    if (!out) return VYRMS_BAD_ARGUMENT;
    *out = 0;
    unsigned char byte = 0;
    int32_t result = Get_Typed(object, key, VYRMS_TYPE_BOOL, &byte, 1);
    if (result == VYRMS_SUCCESS) *out = byte != 0;
    return result;
}

// The length counts the NUL, so a stored abc gives 4, which is the buffer size
// VYRMSObject_GetString needs.
int32_t VYRMSObject_GetStringLength(VYRMSObject* object, VYRMSType key, int32_t* out) {
    if (!out) return VYRMS_BAD_ARGUMENT;
    Fetched_Value fetched(object, key);
    if (fetched.Result() != VYRMS_SUCCESS) return fetched.Result();
    if (fetched.Value()->type != VYRMS_TYPE_CSTR) return VYRMS_WRONG_TYPE;
    *out = fetched.Value()->size;
    return VYRMS_SUCCESS;
}

// The size is the buffer's capacity on entry and the copied length, NUL included, on success. With
// VYRMS_TOO_SMALL it holds the size needed, so the call can be repeated with a larger buffer.
int32_t VYRMSObject_GetString(VYRMSObject* object, VYRMSType key, char* buffer, int32_t* size) {
    if (!buffer || !size) return VYRMS_BAD_ARGUMENT;
    Fetched_Value fetched(object, key);
    if (fetched.Result() != VYRMS_SUCCESS) return fetched.Result();
    return VYRMSAttr_Get(fetched.Value(), VYRMS_TYPE_CSTR, buffer, size);
}

// ---------------------------------------------------------------------------
// Message header

int32_t VYRMSMessage_SetClass(VYRMSObject* object, VYRMSType message_class) {
    if (!object) return VYRMS_BAD_ARGUMENT;
    return VYRMSObject_SetType(object, VYRMS_KEY_MCLA, message_class);
}

int32_t VYRMSMessage_SetIdentifier(VYRMSObject* object, VYRMSType identifier) {
    if (!object) return VYRMS_BAD_ARGUMENT;
    return VYRMSObject_SetType(object, VYRMS_KEY_MIDE, identifier);
}

int32_t VYRMSMessage_SetSource(VYRMSObject* object, VYRMSAddress address) {
    return Set_Typed(object, VYRMS_KEY_MSRC, VYRMS_TYPE_ADDR, &address, sizeof address);
}

int32_t VYRMSMessage_SetDestination(VYRMSObject* object, VYRMSAddress address) {
    return Set_Typed(object, VYRMS_KEY_MDST, VYRMS_TYPE_ADDR, &address, sizeof address);
}

int32_t VYRMSMessage_GetClass(VYRMSObject* object, VYRMSType* out) {
    if (!object || !out) return VYRMS_BAD_ARGUMENT;
    return VYRMSObject_GetType(object, VYRMS_KEY_MCLA, out);
}

int32_t VYRMSMessage_GetIdentifier(VYRMSObject* object, VYRMSType* out) {
    if (!object || !out) return VYRMS_BAD_ARGUMENT;
    return VYRMSObject_GetType(object, VYRMS_KEY_MIDE, out);
}

int32_t VYRMSMessage_GetSource(VYRMSObject* object, VYRMSAddress* out) {
    return Get_Typed(object, VYRMS_KEY_MSRC, VYRMS_TYPE_ADDR, out, sizeof *out);
}

int32_t VYRMSMessage_GetDestination(VYRMSObject* object, VYRMSAddress* out) {
    return Get_Typed(object, VYRMS_KEY_MDST, VYRMS_TYPE_ADDR, out, sizeof *out);
}

// The first failing step ends the set-up and leaves the fields before it in place. Both addresses
// start as the null address: until a destination is set, the message finds no queue and the send
// is refused.
int32_t VYRMSMessage_Setup(VYRMSObject* object, VYRMSType message_class, VYRMSType identifier) {
    int32_t result = VYRMSMessage_SetClass(object, message_class);
    if (result == VYRMS_SUCCESS) result = VYRMSMessage_SetIdentifier(object, identifier);
    if (result == VYRMS_SUCCESS) result = VYRMSMessage_SetSource(object, VYRMS_NULL_ADDRESS);
    if (result == VYRMS_SUCCESS) result = VYRMSMessage_SetDestination(object, VYRMS_NULL_ADDRESS);
    return result;
}

// ---------------------------------------------------------------------------
// Dumps

namespace {

// Shared by the two dump functions, which call each other for nested values. Each increase must be
// matched by a decrease before the function returns, or later dumps stay indented.
int Dump_Level = 0;

void Dump_Indent(FILE* file) {
    for (int i = 0; i < Dump_Level; i++) std::fputs("  ", file);
}

void Dump_Code(FILE* file, VYRMSType code) {
    // Prints the most significant byte first, so 0x31323334 comes out as 1234.
    std::fprintf(file, "%c%c%c%c", static_cast<int>((code >> 24) & 0xFF),
                 static_cast<int>((code >> 16) & 0xFF), static_cast<int>((code >> 8) & 0xFF),
                 static_cast<int>(code & 0xFF));
}

// Must hold before a value is read at its full width. A BOOL record of 3 bytes, for example, fails
// it, is dumped as undumpable and travels as raw bytes.
bool Has_Payload(const VYRMSAttr* attribute, int32_t width) {
    return attribute->data && attribute->size == width;
}

}  // namespace

int32_t VYRMSObject_Dump(FILE* file, const VYRMSObject* object) {
    if (!file || !object) return VYRMS_BAD_ARGUMENT;
    Dump_Indent(file);
    std::fputs("Object ", file);
    Dump_Code(file, object->type);
    std::fputs("\n", file);
    Dump_Indent(file);
    std::fputs("{\n", file);
    Dump_Level++;
    if (Is_Object_Type(object->type)) {
        for (const VYRMSNode* node = First_Node(object); node; node = node->next) {
            // Nested objects print as a block of their own without their key; for the other values
            // the key and the value share a line.
            if (node->value.type == VYRMS_TYPE_OBJE || node->value.type == VYRMS_TYPE_LOCK) {
                VYRMSObject_Dump(file, &node->value);
            } else {
                Dump_Indent(file);
                Dump_Code(file, node->key);
                std::fputs(" = ", file);
                VYRMSAttr_Dump(file, &node->value);
            }
        }
    }
    Dump_Level--;
    Dump_Indent(file);
    std::fputs("}\n", file);
    return VYRMS_SUCCESS;
}

int32_t VYRMSAttr_Dump(FILE* file, const VYRMSAttr* attribute) {
    if (!file || !attribute) return VYRMS_BAD_ARGUMENT;
    std::fputs("(", file);
    Dump_Code(file, attribute->type);
    std::fputs(") ", file);
    const void* data = attribute->data;
    // A case whose data does not have the expected size breaks out to the common line at the end.
    // That still counts as success, since only null arguments are errors here.
    switch (attribute->type) {
    case VYRMS_TYPE_BOOL:
        if (!Has_Payload(attribute, 1)) break;
        std::fputs(*static_cast<const unsigned char*>(data) ? "true\n" : "false\n", file);
        return VYRMS_SUCCESS;
    case VYRMS_TYPE_CSTR: {
        if (!data || attribute->size < 1) break;
        const char* text = static_cast<const char*>(data);
        // The length is bounded by the record's size, because a text stored through VYRMSAttr_Set
        // need not end in a NUL.
        std::fprintf(file, "\"%.*s\"\n", static_cast<int>(strnlen(text, attribute->size)), text);
        return VYRMS_SUCCESS;
    }
    case VYRMS_TYPE_FLT4: {
        if (!Has_Payload(attribute, 4)) break;
        float value;
        std::memcpy(&value, data, 4);
        std::fprintf(file, "%f\n", value);
        return VYRMS_SUCCESS;
    }
    case VYRMS_TYPE_INT4: {
        if (!Has_Payload(attribute, 4)) break;
        int32_t value;
        std::memcpy(&value, data, 4);
        std::fprintf(file, "%d\n", value);
        return VYRMS_SUCCESS;
    }
    case VYRMS_TYPE_INT8: {
        if (!Has_Payload(attribute, 8)) break;
        uint64_t value;
        std::memcpy(&value, data, 8);
        // Printed as two padded halves, 16 hexadecimal digits in all: the value 1 gives
        // 0000000000000001.
        std::fprintf(file, "%.8x%.8x\n", static_cast<unsigned>(value >> 32),
                     static_cast<unsigned>(value & 0xFFFFFFFFu));
        return VYRMS_SUCCESS;
    }
    case VYRMS_TYPE_TYPE: {
        if (!Has_Payload(attribute, 4)) break;
        VYRMSType value;
        std::memcpy(&value, data, 4);
        std::fputs("'", file);
        Dump_Code(file, value);
        std::fputs("'\n", file);
        return VYRMS_SUCCESS;
    }
    case VYRMS_TYPE_LIST: {
        std::fputs("List\n", file);
        Dump_Indent(file);
        std::fputs("{\n", file);
        Dump_Level++;
        const VYRMSAttr* items = List_Items(attribute);
        for (int32_t i = 0; i < List_Item_Count(attribute); i++) {
            if (items[i].type == VYRMS_TYPE_OBJE || items[i].type == VYRMS_TYPE_LOCK) {
                VYRMSObject_Dump(file, &items[i]);
            } else {
                Dump_Indent(file);
                VYRMSAttr_Dump(file, &items[i]);
            }
        }
        Dump_Level--;
        Dump_Indent(file);
        std::fputs("}\n", file);
        return VYRMS_SUCCESS;
    }
    default:
        break;
    }
    std::fputs("[cannot dump data]\n", file);
    return VYRMS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Byte order: each table maps byte positions between host and stream form.

namespace {

// A read table gives, for each stream position, the index of that byte in the host value; a write
// table gives, for each host index, the position in the stream. On a host that keeps the least
// significant byte first, the integer tables hold 3, 2, 1, 0 or the same pattern over 8.
int Int32_Read_Order[4], Int32_Write_Order[4];
int Int64_Read_Order[8], Int64_Write_Order[8];
int Float_Read_Order[4], Float_Write_Order[4];
int Code_Read_Order[4], Code_Write_Order[4];
// Whether the 32-bit integer and code write tables mirror the bytes (a host
// that keeps the least significant byte first): such fields are written
// with one byte swap, the moves the tables give.
bool Int32_Write_Mirrored, Code_Write_Mirrored;

// True for a table that reverses the bytes, such as 3, 2, 1, 0.
bool Mirrors(const int* table, int width) {
    for (int i = 0; i < width; i++)
        if (table[i] != width - 1 - i) return false;
    return true;
}

// Builds the tables before any code can encode, also without a context.
struct Byte_Order_Setup {
    // Runs while this file's static objects are set up. VYRMS_Open_Context builds the tables again
    // with the same result, so the order of the two does not matter.
    Byte_Order_Setup() { VYRMS_Init_Byte_Order(); }
} byte_order_setup;

}  // namespace

// For each byte of the first layout, finds its place in the second. With 01 02 03 04 against 04 03
// 02 01, the byte 01 is found at index 3, so the table starts with 3 and becomes 3, 2, 1, 0. The
// bytes of a sample must differ, because the search stops at the first match.
void VYRMS_Build_Byte_Order_Table(const unsigned char* first, const unsigned char* second,
                                  int* table, int width) {
    for (int i = 0; i < width; i++) {
        table[i] = i;
        for (int j = 0; j < width; j++) {
            if (second[j] == first[i]) {
                table[i] = j;
                break;
            }
        }
    }
}

// Measures the host instead of assuming its byte order: each sample value is copied to bytes and
// compared with the same value as the stream writes it. Swapping the two arguments gives the table
// for the other direction.
void VYRMS_Init_Byte_Order() {
    unsigned char host[8];

    const unsigned char int32_stream[4] = {0x01, 0x02, 0x03, 0x04};
    const int32_t int32_sample = 0x01020304;
    std::memcpy(host, &int32_sample, 4);
    VYRMS_Build_Byte_Order_Table(int32_stream, host, Int32_Read_Order, 4);
    VYRMS_Build_Byte_Order_Table(host, int32_stream, Int32_Write_Order, 4);

    const unsigned char int64_stream[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const int64_t int64_sample = 0x0102030405060708LL;
    std::memcpy(host, &int64_sample, 8);
    VYRMS_Build_Byte_Order_Table(int64_stream, host, Int64_Read_Order, 8);
    VYRMS_Build_Byte_Order_Table(host, int64_stream, Int64_Write_Order, 8);

    const unsigned char float_stream[4] = {0x44, 0x66, 0x33, 0x55};
    // The pattern has four different bytes and stands for an ordinary finite number, and it passes
    // through a real float so that the table reflects how the host stores floats.
    const uint32_t float_bits = 0x44663355u;
    float float_sample;
    std::memcpy(&float_sample, &float_bits, 4);
    std::memcpy(host, &float_sample, 4);
    VYRMS_Build_Byte_Order_Table(float_stream, host, Float_Read_Order, 4);
    VYRMS_Build_Byte_Order_Table(host, float_stream, Float_Write_Order, 4);

    const unsigned char code_stream[4] = {'1', '2', '3', '4'};
    const VYRMSType code_sample = 0x31323334u;
    std::memcpy(host, &code_sample, 4);
    VYRMS_Build_Byte_Order_Table(code_stream, host, Code_Read_Order, 4);
    VYRMS_Build_Byte_Order_Table(host, code_stream, Code_Write_Order, 4);

    // These depend on the finished write tables, so they have to be set last.
    Int32_Write_Mirrored = Mirrors(Int32_Write_Order, 4);
    Code_Write_Mirrored = Mirrors(Code_Write_Order, 4);
}

// ---------------------------------------------------------------------------
// Field writers and readers: a field is used whole or not at all.

namespace {

// The host bytes and the position are read once: a store through the
// byte pointer could otherwise change either.
int32_t Put_Field(const void* host_value, const int* order, int32_t width,
                  unsigned char** position, int32_t* remaining) {
    if (*remaining < width) return 0;
    // The local copy limits a field to 8 bytes, the widest value the callers pass.
    unsigned char host[8];
    std::memcpy(host, host_value, static_cast<size_t>(width));
    unsigned char* out = *position;
    for (int32_t i = 0; i < width; i++) out[order[i]] = host[i];
    *position = out + width;
    *remaining -= width;
    return width;
}

int32_t Take_Field(void* host_value, const int* order, int32_t width,
                   const unsigned char** position, int32_t* remaining) {
    // On short input neither the value nor the position changes. The bytes go through a character
    // pointer, so the target may be raw memory of any alignment.
    if (*remaining < width) return 0;
    unsigned char* host = static_cast<unsigned char*>(host_value);
    for (int32_t i = 0; i < width; i++) host[order[i]] = (*position)[i];
    *position += width;
    *remaining -= width;
    return width;
}

int32_t Put_Bytes(const void* bytes, int32_t count, unsigned char** position,
                  int32_t* remaining) {
    // A return of 0 stands for an empty run as well as for a refusal, so a caller that must tell
    // them apart has to compare the lengths itself.
    if (count < 0 || *remaining < count) return 0;
    if (count > 0) std::memcpy(*position, bytes, count);
    *position += count;
    *remaining -= count;
    return count;
}

int32_t Take_Bytes(void* bytes, int32_t count, const unsigned char** position,
                   int32_t* remaining) {
    if (count < 0 || *remaining < count) return 0;
    if (count > 0) std::memcpy(bytes, *position, count);
    *position += count;
    *remaining -= count;
    return count;
}

bool Put_Mirrored32(uint32_t value, unsigned char** position, int32_t* remaining) {
    if (*remaining < 4) return false;
    // On a host with the least significant byte first, the swapped value lies in memory in stream
    // order: 0x01020304 is written as 01 02 03 04. The memcpy is needed because the position may
    // be unaligned.
    const uint32_t stream_form = __builtin_bswap32(value);
    std::memcpy(*position, &stream_form, 4);
    *position += 4;
    *remaining -= 4;
    return true;
}

bool Put_Int32(int32_t value, unsigned char** position, int32_t* remaining) {
    if (Int32_Write_Mirrored) return Put_Mirrored32(static_cast<uint32_t>(value), position, remaining);
    return Put_Field(&value, Int32_Write_Order, 4, position, remaining) == 4;
}

bool Take_Int32(int32_t* value, const unsigned char** position, int32_t* remaining) {
    return Take_Field(value, Int32_Read_Order, 4, position, remaining) == 4;
}

bool Put_Code(VYRMSType value, unsigned char** position, int32_t* remaining) {
    if (Code_Write_Mirrored) return Put_Mirrored32(value, position, remaining);
    return Put_Field(&value, Code_Write_Order, 4, position, remaining) == 4;
}

bool Take_Code(VYRMSType* value, const unsigned char** position, int32_t* remaining) {
    return Take_Field(value, Code_Read_Order, 4, position, remaining) == 4;
}

// ---------------------------------------------------------------------------
// Attribute encoding

// How an attribute travels. A fixed-width type whose size differs from its
// width travels as raw bytes of its own size, so nothing is read past its
// payload and decoding gives the same record back.
enum class Encoding { Byte, Text, Int32, Int64, Float32, Code, List, Object, Raw };

// Both the length computation and the writer ask this function, so they agree on the form of each
// attribute; if they differed, the bytes written would not match the length promised. Types
// without a case, VYRMS_TYPE_ADDR among them, go out as raw bytes in host order.
Encoding Encoding_Of(const VYRMSAttr* attribute) {
    switch (attribute->type) {
    case VYRMS_TYPE_BOOL: return Has_Payload(attribute, 1) ? Encoding::Byte : Encoding::Raw;
    case VYRMS_TYPE_CSTR: return Encoding::Text;
    case VYRMS_TYPE_INT4: return Has_Payload(attribute, 4) ? Encoding::Int32 : Encoding::Raw;
    case VYRMS_TYPE_FLT4: return Has_Payload(attribute, 4) ? Encoding::Float32 : Encoding::Raw;
    case VYRMS_TYPE_TYPE: return Has_Payload(attribute, 4) ? Encoding::Code : Encoding::Raw;
    case VYRMS_TYPE_INT8: return Has_Payload(attribute, 8) ? Encoding::Int64 : Encoding::Raw;
    case VYRMS_TYPE_LIST: return Encoding::List;
    case VYRMS_TYPE_OBJE:
    case VYRMS_TYPE_LOCK:
    case VYRMS_TYPE_RESU: return Encoding::Object;
    default: return Encoding::Raw;
    }
}

// The text of a CSTR without its NUL.
int32_t Text_Length(const VYRMSAttr* attribute) {
    // A stored abc has size 4 and travels as 3 bytes; the decoder adds the NUL again.
    return attribute->data && attribute->size > 0 ? attribute->size - 1 : 0;
}

int32_t Raw_Length(const VYRMSAttr* attribute) {
    return attribute->data && attribute->size > 0 ? attribute->size : 0;
}

// Counts the nodes instead of relying on the size field, so the number written matches the nodes
// that follow it.
int32_t Chain_Length(const VYRMSAttr* object) {
    int32_t count = 0;
    for (const VYRMSNode* node = First_Node(object); node; node = node->next) count++;
    return count;
}

// Encoded length, computed wide so that no size can overflow.
int64_t Encoded_Length(const VYRMSAttr* attribute) {
    // Each attribute starts with 8 bytes, its type code and its size, and each object node adds 4
    // for the key. An object with a single 4-byte integer takes 8 + 4 + 12 = 24 bytes, a list of
    // two booleans 8 + 9 + 9 = 26.
    switch (Encoding_Of(attribute)) {
    case Encoding::Byte: return 9;
    case Encoding::Text: return 8 + static_cast<int64_t>(Text_Length(attribute));
    case Encoding::Int32:
    case Encoding::Float32:
    case Encoding::Code: return 12;
    case Encoding::Int64: return 16;
    case Encoding::List: {
        int64_t length = 8;
        const VYRMSAttr* items = List_Items(attribute);
        for (int32_t i = 0; i < List_Item_Count(attribute); i++)
            length += Encoded_Length(&items[i]);
        return length;
    }
    case Encoding::Object: {
        int64_t length = 8;
        for (const VYRMSNode* node = First_Node(attribute); node; node = node->next)
            length += 4 + Encoded_Length(&node->value);
        return length;
    }
    case Encoding::Raw: break;
    }
    return 8 + static_cast<int64_t>(Raw_Length(attribute));
}

// Writes an attribute whose encoded length is known to fit.
void Write_Attr(const VYRMSAttr* attribute, unsigned char** position, int32_t* remaining) {
    // The results of the field writers are ignored, so the caller must have compared
    // Encoded_Length with the room left. A shortage found here would drop single fields and leave
    // the stream unreadable.
    Put_Code(attribute->type, position, remaining);
    const void* data = attribute->data;
    switch (Encoding_Of(attribute)) {
    case Encoding::Byte:
        Put_Int32(1, position, remaining);
        Put_Bytes(data, 1, position, remaining);
        return;
    case Encoding::Text:
        Put_Int32(Text_Length(attribute), position, remaining);
        Put_Bytes(data, Text_Length(attribute), position, remaining);
        return;
    case Encoding::Int32: {
        int32_t value;
        std::memcpy(&value, data, sizeof value);
        Put_Int32(4, position, remaining);
        Put_Int32(value, position, remaining);
        return;
    }
    case Encoding::Float32:
        Put_Int32(4, position, remaining);
        Put_Field(data, Float_Write_Order, 4, position, remaining);
        return;
    case Encoding::Code: {
        VYRMSType code;
        std::memcpy(&code, data, sizeof code);
        Put_Int32(4, position, remaining);
        Put_Code(code, position, remaining);
        return;
    }
    case Encoding::Int64:
        Put_Int32(8, position, remaining);
        Put_Field(data, Int64_Write_Order, 8, position, remaining);
        return;
    case Encoding::List: {
        // For lists and objects the size field carries the number of entries, not their length in
        // bytes. A reader has to decode the entries to find where the container ends.
        Put_Int32(List_Item_Count(attribute), position, remaining);
        const VYRMSAttr* items = List_Items(attribute);
        for (int32_t i = 0; i < List_Item_Count(attribute); i++)
            Write_Attr(&items[i], position, remaining);
        return;
    }
    case Encoding::Object:
        Put_Int32(Chain_Length(attribute), position, remaining);
        for (const VYRMSNode* node = First_Node(attribute); node; node = node->next) {
            Put_Code(node->key, position, remaining);
            Write_Attr(&node->value, position, remaining);
        }
        return;
    case Encoding::Raw:
        Put_Int32(Raw_Length(attribute), position, remaining);
        Put_Bytes(data, Raw_Length(attribute), position, remaining);
        return;
    }
}

// Smallest encodings of a list item (type and size) and of an object node
// (key, type and size): a count the remaining bytes cannot hold is refused
// before anything is allocated for it.
constexpr int32_t SMALLEST_ITEM = 8;
// With 100 bytes left, a list may announce at most 12 items and an object at most 8 nodes.
constexpr int32_t SMALLEST_NODE = 12;

// A fixed-width value whose size field equals its width.
bool Read_Fixed(VYRMSAttr* attribute, VYRMSType type, const int* order, int32_t width,
                const unsigned char** position, int32_t* remaining) {
    // The caller has checked that the announced size equals the width. A null order table means
    // the bytes are taken as they come, as for the single byte of a boolean.
    if (*remaining < width) return false;
    void* block = Allocate(width);
    if (!block) return false;
    if (order)
        Take_Field(block, order, width, position, remaining);
    else
        Take_Bytes(block, width, position, remaining);
    attribute->type = type;
    attribute->size = width;
    attribute->data = block;
    return true;
}

// Decodes one attribute at the given nesting depth (1 for the outermost).
// On failure the attribute is untouched and everything allocated on the way
// is released; the caller restores the position.
bool Read_Attr(VYRMSAttr* attribute, const unsigned char** position, int32_t* remaining,
               int depth) {
    VYRMSType type;
    int32_t size;
    if (!Take_Code(&type, position, remaining) || !Take_Int32(&size, position, remaining))
        return false;
    // The sizes used below as loop bounds, allocation sizes and divisors' counterparts must not be
    // negative.
    if (size < 0) return false;
    switch (type) {
    case VYRMS_TYPE_BOOL:
        // A boolean of another size leaves the switch and is read as raw bytes, the same form
        // Encoding_Of chooses for writing it. The other fixed-width types work alike.
        if (size == 1) return Read_Fixed(attribute, type, nullptr, 1, position, remaining);
        break;
    case VYRMS_TYPE_INT4:
        if (size == 4) return Read_Fixed(attribute, type, Int32_Read_Order, 4, position, remaining);
        break;
    case VYRMS_TYPE_FLT4:
        if (size == 4) return Read_Fixed(attribute, type, Float_Read_Order, 4, position, remaining);
        break;
    case VYRMS_TYPE_TYPE:
        if (size == 4) return Read_Fixed(attribute, type, Code_Read_Order, 4, position, remaining);
        break;
    case VYRMS_TYPE_INT8:
        if (size == 8) return Read_Fixed(attribute, type, Int64_Read_Order, 8, position, remaining);
        break;
    case VYRMS_TYPE_CSTR: {
        if (size > *remaining) return false;
        // One byte more than announced, for the NUL the stream leaves out. The 8 bytes of type and
        // size have already been taken from the remaining count, so the size plus one still fits
        // in 32 bits.
        char* text = static_cast<char*>(Allocate(static_cast<size_t>(size) + 1));
        if (!text) return false;
        Take_Bytes(text, size, position, remaining);
        text[size] = '\0';
        attribute->type = type;
        attribute->size = size + 1;
        attribute->data = text;
        return true;
    }
    case VYRMS_TYPE_LIST: {
        // The depth limit bounds the recursion, which the input would otherwise control. The count
        // is compared with a quotient because multiplying it by the item size could overflow.
        if (depth > VYRMS_MAX_NESTING || size > *remaining / SMALLEST_ITEM) return false;
        VYRMSAttr* items = nullptr;
        if (size > 0) {
            items = static_cast<VYRMSAttr*>(Allocate(List_Room(size) * sizeof(VYRMSAttr)));
            if (!items) return false;
        }
        for (int32_t i = 0; i < size; i++) {
            // The block is raw memory, so each item is made empty before it is decoded. When item
            // i fails it is still empty, and only the i items before it have anything to release.
            Make_Empty(&items[i]);
            if (!Read_Attr(&items[i], position, remaining, depth + 1)) {
                Delete_Items(items, i);
                Release(items);
                return false;
            }
        }
        attribute->type = type;
        attribute->size = size;
        attribute->data = items;
        return true;
    }
    case VYRMS_TYPE_OBJE:
    case VYRMS_TYPE_LOCK:
    case VYRMS_TYPE_RESU: {
        if (depth > VYRMS_MAX_NESTING || size > *remaining / SMALLEST_NODE) return false;
        VYRMSNode* chain = nullptr;
        for (int32_t i = 0; i < size; i++) {
            VYRMSNode* node = static_cast<VYRMSNode*>(Allocate(sizeof(VYRMSNode)));
            if (!node) {
                Delete_Chain(chain);
                return false;
            }
            Make_Empty(&node->value);
            // The node is not linked yet, so a failure releases it on its own and then the chain
            // built so far. Its value owns nothing at that point, because a failed decode leaves
            // the attribute untouched.
            if (!Take_Code(&node->key, position, remaining) ||
                !Read_Attr(&node->value, position, remaining, depth + 1)) {
                Release(node);
                Delete_Chain(chain);
                return false;
            }
            // Linking in front reverses the order of the stream: keys sent as A, B, C are held as
            // C, B, A.
            node->previous = nullptr;
            node->next = chain;
            if (chain) chain->previous = node;
            chain = node;
        }
        // The type is kept as it was sent, so an object that arrives as LOCK stays locked and the
        // guarded operations refuse it.
        attribute->type = type;
        attribute->size = size;
        attribute->data = chain;
        return true;
    }
    default:
        break;
    }
    // Any other type, and fixed-width types of another size: raw bytes.
    if (size > *remaining) return false;
    // A size of 0 gives a record with a type but no block.
    void* block = nullptr;
    if (size > 0) {
        block = Allocate(size);
        if (!block) return false;
        Take_Bytes(block, size, position, remaining);
    }
    attribute->type = type;
    attribute->size = size;
    attribute->data = block;
    return true;
}

}  // namespace

// Returns the 4 bytes used, or 0 when the field does not fit, in which case nothing is written and
// the position stays.
int32_t VYRMSStream_WriteInt32(int32_t value, unsigned char** position, int32_t* remaining) {
    if (!position || !*position || !remaining) return 0;
    return Put_Int32(value, position, remaining) ? 4 : 0;
}

int32_t VYRMSStream_ReadInt32(int32_t* value, const unsigned char** position, int32_t* remaining) {
    if (!value || !position || !*position || !remaining) return 0;
    return Take_Int32(value, position, remaining) ? 4 : 0;
}

int32_t VYRMSStream_AttrSize(const VYRMSAttr* attribute) {
    if (!attribute) return 0;
    // A length beyond 32 bits is reported as INT32_MAX. VYRMSObject_StreamSize returns an error in
    // that case instead.
    int64_t length = Encoded_Length(attribute);
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

int32_t VYRMSStream_WriteAttr(const VYRMSAttr* attribute, unsigned char** position,
                              int32_t* remaining) {
    if (!attribute || !position || !*position || !remaining) return 0;
    int64_t length = Encoded_Length(attribute);
    // Comparing the whole length first means that an attribute that does not fit writes nothing at
    // all. Write_Attr depends on this check.
    if (length > *remaining) return 0;
    Write_Attr(attribute, position, remaining);
    return static_cast<int32_t>(length);
}

int32_t VYRMSStream_ReadAttr(VYRMSAttr* attribute, const unsigned char** position,
                             int32_t* remaining) {
    // An attribute that still has data is refused, because decoding would overwrite the pointer
    // and lose the block.
    if (!attribute || attribute->data || !position || !*position || !remaining ||
        *remaining < 0)
        return 0;
    // Read_Attr has moved the position by the time it fails, so both values are kept here and put
    // back. On success the result is the number of bytes used.
    const unsigned char* start = *position;
    int32_t available = *remaining;
    if (!Read_Attr(attribute, position, remaining, 1)) {
        *position = start;
        *remaining = available;
        return 0;
    }
    return available - *remaining;
}

int32_t VYRMSObject_StreamSize(const VYRMSObject* object, int32_t* length) {
    if (!object) return VYRMS_BAD_ARGUMENT;
    if (object->type == VYRMS_TYPE_LOCK) return VYRMS_LOCKED;
    if (!length) return VYRMS_BAD_ARGUMENT;
    // A locked object has been refused by now, so that a size is not taken from a chain in the
    // middle of a change.
    int64_t encoded = Encoded_Length(object);
    if (encoded > INT32_MAX) return VYRMS_NO_MEMORY;
    *length = static_cast<int32_t>(encoded);
    return VYRMS_SUCCESS;
}

int32_t VYRMSObject_WriteStream(const VYRMSObject* object, unsigned char** position,
                                int32_t* remaining) {
    if (!object) return VYRMS_BAD_ARGUMENT;
    if (object->type == VYRMS_TYPE_LOCK) return VYRMS_LOCKED;
    if (!position || !*position || !remaining) return VYRMS_BAD_ARGUMENT;
    return VYRMSStream_WriteAttr(object, position, remaining) > 0 ? VYRMS_SUCCESS
                                                                  : VYRMS_BAD_ARGUMENT;
}

int32_t VYRMSObject_ReadStream(VYRMSObject* object, const unsigned char** position,
                               int32_t* remaining) {
    if (!object) return VYRMS_BAD_ARGUMENT;
    if (object->type == VYRMS_TYPE_LOCK) return VYRMS_LOCKED;
    if (!position || !*position || !remaining) return VYRMS_BAD_ARGUMENT;
    // Accepts any attribute the stream holds, not only an object, so a caller that needs an object
    // has to check the type afterwards. The record passed in must not own data.
    return VYRMSStream_ReadAttr(object, position, remaining) > 0 ? VYRMS_SUCCESS
                                                                 : VYRMS_BAD_ARGUMENT;
}

int32_t VYRMS_Dump_Buffer(FILE* file, const unsigned char* bytes, int32_t length) {
    if (!file || (length > 0 && !bytes)) return VYRMS_BAD_ARGUMENT;
    // One row for 16 bytes, in hexadecimal groups of four and then as text. A last row of 5 bytes
    // is padded with spaces, so its text lines up with the rows above.
    for (int32_t row = 0; row < length; row += 16) {
        for (int32_t column = 0; column < 16; column++) {
            if (row + column < length)
                std::fprintf(file, "%02x", bytes[row + column]);
            else
                std::fputs("  ", file);
            if (column == 3 || column == 7 || column == 11) std::fputc(' ', file);
        }
        std::fputs("  ", file);
        for (int32_t column = 0; column < 16; column++) {
            int c = ' ';
            if (row + column < length) {
                c = bytes[row + column];
                // Bytes below 0x20 or above 0x7F are shown as a dot, which keeps line breaks in
                // the data from breaking up the rows.
                if (c < 0x20 || c > 0x7F) c = '.';
            }
            std::fputc(c, file);
        }
        std::fputc('\n', file);
    }
    return VYRMS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The table of open contexts: addresses are handles looked up here, and
// every context pointer is checked against it before use.

namespace {

// Pointers to the open contexts in no particular order, since closing one fills its place with the
// last entry.
VYRMSContext** Open_Contexts = nullptr;
int32_t Open_Context_Count = 0;
int32_t Open_Context_Capacity = 0;
// The address handed out last. The count goes on after contexts close, so an old address is not
// given to a new context until the counter comes round.
VYRMSAddress Last_Address = VYRMS_NULL_ADDRESS;

VYRMSContext* Context_Of_Address(VYRMSAddress address) {
    if (address == VYRMS_NULL_ADDRESS) return nullptr;
    for (int32_t i = 0; i < Open_Context_Count; i++)
        if (Open_Contexts[i]->address == address) return Open_Contexts[i];
    return nullptr;
}

bool Is_Open(const VYRMSContext* context) {
    // The pointer is compared with the table entries before it is followed, so a null pointer or
    // one to a closed context gives false without being read.
    for (int32_t i = 0; i < Open_Context_Count; i++)
        if (Open_Contexts[i] == context) return context->open == 1;
    return false;
}

// Gives the context a fresh address (never 0, never one in use).
bool Register_Context(VYRMSContext* context) {
    // The table grows from 4 entries to 8, 16 and so on. A failed growth leaves the old table and
    // its capacity in place.
    if (Open_Context_Count == Open_Context_Capacity) {
        int32_t capacity = Open_Context_Capacity ? 2 * Open_Context_Capacity : 4;
        void* table = Reallocate(Open_Contexts, capacity * sizeof(VYRMSContext*));
        if (!table) return false;
        Open_Contexts = static_cast<VYRMSContext**>(table);
        Open_Context_Capacity = capacity;
    }
    do {
        // The search for a used address matters only once the counter has wrapped and meets a
        // context that has stayed open all along.
        Last_Address++;
    } while (Last_Address == VYRMS_NULL_ADDRESS || Context_Of_Address(Last_Address));
    context->address = Last_Address;
    Open_Contexts[Open_Context_Count++] = context;
    return true;
}

void Unregister_Context(const VYRMSContext* context) {
    for (int32_t i = 0; i < Open_Context_Count; i++) {
        if (Open_Contexts[i] == context) {
            // The last entry takes the freed place, so nothing is shifted. When the removed entry
            // is itself the last one, it is simply dropped by the lower count.
            Open_Contexts[i] = Open_Contexts[--Open_Context_Count];
            break;
        }
    }
    // Closing the last context gives the table back, and the next registration starts again from a
    // null table with capacity 0.
    if (Open_Context_Count == 0) {
        Release(Open_Contexts);
        Open_Contexts = nullptr;
        Open_Context_Capacity = 0;
    }
}

}  // namespace

VYRMSQueue* VYRMS_Queue_Of_Address(VYRMSAddress address) {
    // A null result is an answer the sender can pass on: VYRMS_Queue_Send refuses a null queue, so
    // a message to a context that has closed fails there.
    VYRMSContext* context = Context_Of_Address(address);
    return context && context->open == 1 ? context->queue : nullptr;
}

// ---------------------------------------------------------------------------
// Contexts

int32_t VYRMS_Open_Context(VYRMSContext** out) {
    if (!out) return VYRMS_BAD_ARGUMENT;
    VYRMS_Init_Byte_Order();
    *out = nullptr;
    const char* failure = "VYRMS_Open_Context failed, out of memory";
    VYRMSContext* context = static_cast<VYRMSContext*>(Allocate(sizeof(VYRMSContext)));
    if (!VYRMS_CHECK(context != nullptr, failure)) return VYRMS_NO_MEMORY;
    // The context is plain allocated memory, so each field has to be set by hand before it is
    // handed out. A failing step releases what the earlier ones made, in reverse order.
    context->queue = VYRMS_Queue_Open();
    if (!VYRMS_CHECK(context->queue != nullptr, failure)) {
        Release(context);
        return VYRMS_NO_MEMORY;
    }
    if (!VYRMS_CHECK(Register_Context(context), failure)) {
        VYRMS_Queue_Close(context->queue);
        Release(context);
        return VYRMS_NO_MEMORY;
    }
    context->open = 1;
    context->handlers = nullptr;
    Make_Empty(&context->reply);
    *out = context;
    return VYRMS_SUCCESS;
}

// A global naming the closed context is cleared, so it cannot name a later
// context that happens to get the same memory.
int32_t VYRMS_Close_Context(VYRMSContext* context) {
    if (!context) return VYRMS_BAD_ARGUMENT;
    if (!Is_Open(context)) return VYRMS_NOT_OPEN;
    // The context is marked closed and taken out of the table before its parts are released, so no
    // lookup by address or pointer finds it while it is being taken apart.
    context->open = 0;
    Unregister_Context(context);
    VYRMS_Queue_Close(context->queue);
    while (context->handlers) VYRMS_Remove_Handler_Node(context, context->handlers);
    VYRMSAttr_Delete(&context->reply);
    if (Render_Context == context) Render_Context = nullptr;
    if (Output_Context == context) Output_Context = nullptr;
    Release(context);
    return VYRMS_SUCCESS;
}

// The queue functions also use this as a test that a global names an open context: a null pointer
// fails as a bad argument and a closed context as not open.
int32_t VYRMS_Get_Context_Address(VYRMSContext* context, VYRMSAddress* out) {
    if (!context) return VYRMS_BAD_ARGUMENT;
    if (!Is_Open(context)) return VYRMS_NOT_OPEN;
    if (!out) return VYRMS_BAD_ARGUMENT;
    *out = context->address;
    return VYRMS_SUCCESS;
}

VYRMSReceiveHandlerNode* VYRMS_AddReceiveHandlerNode(VYRMSContext* context) {
    VYRMSReceiveHandlerNode* node =
        static_cast<VYRMSReceiveHandlerNode*>(Allocate(sizeof(VYRMSReceiveHandlerNode)));
    if (!VYRMS_CHECK(node != nullptr, "VYRMS_AddReceiveHandlerNode failed, out of memory"))
        return nullptr;
    // The newest handler goes to the front and is therefore the first one tried. Its function is
    // null until VYRMS_Install_Receiver fills the node in.
    node->previous = nullptr;
    node->next = context->handlers;
    node->message_class = VYRMS_TYPE_NULL;
    node->message_identifier = VYRMS_TYPE_NULL;
    node->handler = nullptr;
    node->private_data = nullptr;
    if (node->next) node->next->previous = node;
    context->handlers = node;
    return node;
}

VYRMSReceiveHandlerNode* VYRMS_Find_Receive_Handler(VYRMSContext* context,
                                                    VYRMSType message_class,
                                                    VYRMSType identifier) {
    // The first match wins, and the class must match exactly. A handler for any identifier that
    // was installed after one for a single identifier comes first in the chain and takes its
    // messages.
    for (VYRMSReceiveHandlerNode* node = context->handlers; node; node = node->next) {
        if (node->message_class == message_class &&
            (node->message_identifier == identifier ||
             node->message_identifier == VYRMS_ANY_IDENTIFIER))
            return node;
    }
    return nullptr;
}

void VYRMS_Remove_Handler_Node(VYRMSContext* context, VYRMSReceiveHandlerNode* node) {
    // The node must belong to this context, since removing the head changes the context's own
    // pointer. The private data is not released.
    if (node->previous)
        node->previous->next = node->next;
    else
        context->handlers = node->next;
    if (node->next) node->next->previous = node->previous;
    Release(node);
}

int32_t VYRMS_Install_Receiver(VYRMSContext* context, VYRMSReceiveHandler handler,
                               VYRMSType message_class, VYRMSType identifier,
                               void* private_data) {
    if (!context) return VYRMS_BAD_ARGUMENT;
    if (!Is_Open(context)) return VYRMS_NOT_OPEN;
    if (!handler) return VYRMS_BAD_ARGUMENT;
    // Existing handlers for the same pair are not looked for. A second one hides the first until
    // VYRMS_Remove_Receiver takes it away again.
    VYRMSReceiveHandlerNode* node = VYRMS_AddReceiveHandlerNode(context);
    if (!node) return VYRMS_NO_MEMORY;
    node->message_class = message_class;
    node->message_identifier = identifier;
    node->handler = handler;
    node->private_data = private_data;
    return VYRMS_SUCCESS;
}

int32_t VYRMS_Remove_Receiver(VYRMSContext* context, VYRMSType message_class,
                              VYRMSType identifier) {
    if (!context) return VYRMS_BAD_ARGUMENT;
    if (!Is_Open(context)) return VYRMS_NOT_OPEN;
    // Removes at most one handler, the newest whose identifier matches literally, so a handler for
    // any identifier has to be named by VYRMS_ANY_IDENTIFIER. Finding none is also a success. The
    // loop must stop after the removal because the node has been released.
    for (VYRMSReceiveHandlerNode* node = context->handlers; node; node = node->next) {
        if (node->message_class == message_class && node->message_identifier == identifier) {
            VYRMS_Remove_Handler_Node(context, node);
            break;
        }
    }
    return VYRMS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Dispatch, sending and processing

int32_t VYRMS_Dispatch_Message(VYRMSContext* context, VYRMSObject* message, VYRMSObject* reply,
                               int32_t mode) {
    // Calls the handler directly, before returning. The codes tell apart a message without class
    // or identifier, a message no handler wants, and a handler node without a function.
    if (!context || !message) return VYRMS_BAD_ARGUMENT;
    if (message->type == VYRMS_TYPE_LOCK) return VYRMS_LOCKED;
    if (!Is_Open(context)) return VYRMS_NOT_OPEN;
    VYRMSType message_class, identifier;
    int32_t result = VYRMSMessage_GetClass(message, &message_class);
    if (result == VYRMS_SUCCESS) result = VYRMSMessage_GetIdentifier(message, &identifier);
    if (result != VYRMS_SUCCESS) return result;
    if (!context->handlers) return VYRMS_NO_HANDLER;
    VYRMSReceiveHandlerNode* node = VYRMS_Find_Receive_Handler(context, message_class, identifier);
    if (!node) return VYRMS_NO_HANDLER;
    if (!node->handler) return VYRMS_NO_FUNCTION;
    result = node->handler(message, reply, mode, node->private_data);
    // The handler's result travels in the reply under MERR. An empty reply record becomes an
    // object through this call, so the caller has to release it.
    if (reply) VYRMSObject_SetInt(reply, VYRMS_KEY_MERR, result);
    return result;
}

namespace {

// The buffer header takes 8 bytes of magic, 4 of version and 4 of total length, and the three
// fields after it take 4 each: 16 + 12 = 28.
constexpr int32_t MESSAGE_HEADER_SIZE = 28;  // buffer header, mode, count, message length

// Asking for a reply later needs a context it can come back to, and waiting for one needs a record
// to put it in as well. The two modes that do not wait refuse a reply record.
bool Send_Mode_Allowed(const VYRMSContext* context, const VYRMSObject* reply, int32_t mode) {
    if (mode == 0) return false;
    if ((mode == VYRMS_MODE_NO_REPLY || mode == VYRMS_MODE_WANT_REPLY) && reply) return false;
    if (mode == VYRMS_MODE_WANT_REPLY && !context) return false;
    if (mode == VYRMS_MODE_WAIT_REPLY && (!context || !reply)) return false;
    return true;
}

// A header field of a message being sent, read in place: the results of
// the typed getters, without their copy.
int32_t Read_Header_Field(const VYRMSObject* message, VYRMSType key, VYRMSType type, void* out, int32_t size) {
    if (int32_t result = Check_Object(message)) return result;
    const VYRMSNode* node = Find_Node(message, key);
    if (!node) return VYRMS_BAD_ARGUMENT;
    return VYRMSAttr_Get(&node->value, type, out, &size);
}

// Encodes the message (and reply) into one buffer and queues it for MDST.
int32_t Queue_Message(VYRMSContext* context, VYRMSObject* message, VYRMSObject* reply,
                      int32_t mode, int32_t* timeout) {
    // The reply may not be the message itself, because the message is deleted after sending while
    // the reply is still to be filled.
    if (!Send_Mode_Allowed(context, reply, mode) || reply == message) return VYRMS_BAD_ARGUMENT;
    int32_t requested_timeout;
    // The time-out is optional: without a TOUT value the caller's default stays. A destination, in
    // contrast, has to be present, even if it is the null address.
    if (Read_Header_Field(message, VYRMS_KEY_TOUT, VYRMS_TYPE_INT4, &requested_timeout, sizeof requested_timeout) ==
        VYRMS_SUCCESS)
        *timeout = requested_timeout;
    VYRMSAddress destination;
    int32_t result = Read_Header_Field(message, VYRMS_KEY_MDST, VYRMS_TYPE_ADDR, &destination, sizeof destination);
    if (result != VYRMS_SUCCESS) return result;

    int32_t message_length = 0, reply_length = 0;
    result = VYRMSObject_StreamSize(message, &message_length);
    if (result == VYRMS_SUCCESS && reply) result = VYRMSObject_StreamSize(reply, &reply_length);
    if (result != VYRMS_SUCCESS) return result;
    // Added up in 64 bits because two lengths that each fit in 32 bits may not fit together. A
    // message of 100 bytes with a reply of 40 takes 28 + 100 + 4 + 40 = 172.
    int64_t total = MESSAGE_HEADER_SIZE + static_cast<int64_t>(message_length);
    if (reply) total += 4 + static_cast<int64_t>(reply_length);
    if (total > INT32_MAX) return VYRMS_NO_MEMORY;
    unsigned char* buffer = static_cast<unsigned char*>(Allocate(total));
    if (!buffer) return VYRMS_NO_MEMORY;

    unsigned char* position = buffer;
    int32_t remaining = static_cast<int32_t>(total);
    Put_Bytes(VYRMS_MAGIC, 8, &position, &remaining);
    Put_Int32(VYRMS_FORMAT_VERSION, &position, &remaining);
    Put_Int32(static_cast<int32_t>(total), &position, &remaining);
    Put_Int32(mode, &position, &remaining);
    Put_Int32(reply ? 2 : 1, &position, &remaining);
    // The buffer was sized from these lengths: the objects fit.
    Put_Int32(message_length, &position, &remaining);
    Write_Attr(message, &position, &remaining);
    if (reply) {
        Put_Int32(reply_length, &position, &remaining);
        Write_Attr(reply, &position, &remaining);
    }
    // On success the queue takes over the buffer. On each failure it is still owned here, so it
    // has to be released before returning.
    if (VYRMS_Queue_Send(VYRMS_Queue_Of_Address(destination), buffer,
                         static_cast<int32_t>(total)) != VYRMS_SUCCESS) {
        Release(buffer);
        return VYRMS_QUEUE_REFUSED;
    }
    return VYRMS_SUCCESS;
}

// Processes the sender's own context until a reply fills its slot or the
// time-out, counted in processing calls, runs out.
void Wait_For_Reply(VYRMSContext* context, VYRMSObject* reply, int32_t timeout) {
    // Whether the context is open is tested in each round, because a handler run by the processing
    // call may close it.
    while (Is_Open(context)) {
        if (context->reply.type != VYRMS_TYPE_NULL) {
            // The reply is moved out and the slot emptied. This has to happen because
            // VYRMS_Process_Messages does nothing for a context whose slot is full.
            VYRMSAttr_Delete(reply);
            *reply = context->reply;
            Make_Empty(&context->reply);
            return;
        }
        // A time-out of 3 allows at most three processing calls. It does not measure time, since a
        // call with nothing to process returns at once.
        if (timeout <= 0) return;
        if (VYRMS_Process_Messages(context) < 0) return;
        timeout--;
    }
}

}  // namespace

// Uses up the message: its contents are released whether or not it was queued, so a caller that
// wants to send it again has to copy it first. Only a null or locked message is returned
// untouched. With a reply record the call goes on to wait, and running out of time is not reported
// in the result.
int32_t VYRMS_Send_Message(VYRMSContext* context, VYRMSObject* message, VYRMSObject* reply,
                           int32_t mode) {
    int32_t timeout = VYRMS_DEFAULT_TIMEOUT;
    if (!message) return VYRMS_BAD_ARGUMENT;
    if (message->type == VYRMS_TYPE_LOCK) return VYRMS_LOCKED;
    int32_t result = Queue_Message(context, message, reply, mode, &timeout);
    VYRMSObject_Delete(message);
    if (result == VYRMS_SUCCESS && reply) Wait_For_Reply(context, reply, timeout);
    return result;
}

namespace {

// One received buffer with the objects decoded from it; everything is freed
// when processing ends, also when a handler's exception passes through.
struct Received_Buffer {
    // Takes over the bytes at once. Both records start empty, so the destructor has valid records
    // to release even when decoding stops at the first field.
    explicit Received_Buffer(unsigned char* bytes) : bytes(bytes) {
        Make_Empty(&message);
        Make_Empty(&reply);
    }
    ~Received_Buffer() {
        VYRMSAttr_Delete(&reply);
        VYRMSAttr_Delete(&message);
        Release(bytes);
    }
    // A copy would release the same bytes and objects a second time.
    Received_Buffer(const Received_Buffer&) = delete;
    Received_Buffer& operator=(const Received_Buffer&) = delete;

    unsigned char* bytes;
    VYRMSObject message;
    VYRMSObject reply;
    int32_t mode = 0;
    int32_t count = 0;
};

// One length-prefixed object of a message buffer; it must use exactly its
// declared length and decode to an object (or, for a reply, to nothing).
bool Read_Buffer_Object(VYRMSObject* object, bool may_be_empty, const unsigned char** position,
                        int32_t* remaining) {
    int32_t declared;
    if (!Take_Int32(&declared, position, remaining) || declared <= 0 || declared > *remaining)
        return false;
    // The decoder returns 0 on failure, which also differs from the declared length because that
    // is above 0. The comparison therefore catches both a broken object and one shorter or longer
    // than declared.
    if (VYRMSStream_ReadAttr(object, position, remaining) != declared) return false;
    return Is_Object_Type(object->type) || (may_be_empty && Is_Empty(object));
}

int32_t Decode_Buffer(Received_Buffer* received, int32_t length) {
    const unsigned char* position = received->bytes;
    int32_t remaining = length;
    char magic[8];
    int32_t version, total;
    // The result of this read is not tested, so the caller has to turn away buffers without a full
    // header first.
    Take_Bytes(magic, 8, &position, &remaining);
    if (std::memcmp(magic, VYRMS_MAGIC, 8) != 0) return VYRMS_NO_HANDLER;
    if (!Take_Int32(&version, &position, &remaining) || version != VYRMS_FORMAT_VERSION)
        return VYRMS_BAD_VERSION;
    // The sender writes the length of the whole buffer into it, so a buffer that was cut short or
    // extended on the way is noticed before its objects are decoded.
    if (!Take_Int32(&total, &position, &remaining) || total != length) return VYRMS_TOO_SMALL;
    if (!Take_Int32(&received->mode, &position, &remaining) ||
        !Take_Int32(&received->count, &position, &remaining) ||
        (received->count != 1 && received->count != 2))
        return VYRMS_TOO_SMALL;
    if (!Read_Buffer_Object(&received->message, false, &position, &remaining))
        return VYRMS_TOO_SMALL;
    if (received->count == 2 &&
        !Read_Buffer_Object(&received->reply, true, &position, &remaining))
        return VYRMS_TOO_SMALL;
    // Bytes left over after the last object make the whole buffer invalid.
    return remaining == 0 ? VYRMS_SUCCESS : VYRMS_TOO_SMALL;
}

// The reply goes back to where the message came from.
int32_t Address_Reply(VYRMSObject* message, VYRMSObject* reply) {
    // Turns the message's route round: a message from address 3 to address 5 gives a reply from 5
    // to 3. Where the message lacks one of the two, the address the sender put in the reply is
    // used.
    VYRMSAddress back_to, back_from;
    int32_t result = VYRMSMessage_GetSource(message, &back_to);
    if (result != VYRMS_SUCCESS) result = VYRMSMessage_GetSource(reply, &back_to);
    if (result != VYRMS_SUCCESS) return result;
    result = VYRMSMessage_GetDestination(message, &back_from);
    if (result != VYRMS_SUCCESS) result = VYRMSMessage_GetDestination(reply, &back_from);
    if (result != VYRMS_SUCCESS) return result;
    result = VYRMSMessage_SetDestination(reply, back_to);
    if (result != VYRMS_SUCCESS) return result;
    VYRMSMessage_SetSource(reply, back_from);
    return VYRMS_SUCCESS;
}

}  // namespace

int32_t VYRMS_Process_Messages(VYRMSContext* context) {
    // Handles at most one buffer. VYRMS_CONSUMED means that a buffer was taken, even if it could
    // not be decoded or its handler failed; those outcomes are not passed on. A caller that wants
    // the queue empty has to repeat the call.
    if (!context) return VYRMS_BAD_ARGUMENT;
    if (!Is_Open(context)) return VYRMS_NOT_OPEN;
    if (context->reply.type != VYRMS_TYPE_NULL) return VYRMS_LOCKED;
    int32_t length = 0;
    unsigned char* bytes = VYRMS_Queue_Receive(context->queue, &length);
    if (!bytes) return VYRMS_SUCCESS;
    // The guard takes the bytes before anything else can return or throw. A handler may leave
    // through an exception, as VYRMS_Dispatch_Message does not catch any.
    Received_Buffer received(bytes);
    if (length <= VYRMS_HEADER_SIZE) return VYRMS_SUCCESS;

    int32_t outcome = Decode_Buffer(&received, length);
    // The count is 0 until decoding has reached it, so this test also works after an early
    // failure. A second object that is empty does not count as a wish for a reply.
    bool reply_wanted = received.count == 2 && !Is_Empty(&received.reply);
    if (outcome == VYRMS_SUCCESS && reply_wanted)
        outcome = Address_Reply(&received.message, &received.reply);
    if (outcome == VYRMS_SUCCESS)
        outcome = VYRMS_Dispatch_Message(context, &received.message, &received.reply,
                                         received.mode);
    // Sent only when the handler succeeded. In this mode the context pointer is only passed along
    // and not followed, so the handler may have closed the context. Sending empties the reply, and
    // the destructor finds nothing left in it.
    if (outcome == VYRMS_SUCCESS && reply_wanted)
        VYRMS_Send_Message(context, &received.reply, nullptr, VYRMS_MODE_NO_REPLY);
    return VYRMS_CONSUMED;
}

// ---------------------------------------------------------------------------
// Queues

VYRMSQueue* VYRMS_Queue_Open() {
    VYRMSQueue* queue = static_cast<VYRMSQueue*>(Allocate(sizeof(VYRMSQueue)));
    if (!queue) return nullptr;
    // The mark lets the send and receive functions refuse a block that is not an initialised
    // queue.
    queue->magic = VYRMS_QUEUE_MAGIC;
    queue->count = 0;
    queue->first = nullptr;
    queue->last = nullptr;
    return queue;
}

void VYRMS_Queue_Close(VYRMSQueue* queue) {
    if (!queue) return;
    // Messages still waiting are dropped without being decoded, together with their buffers.
    VYRMSQueueNode* node = queue->first;
    while (node) {
        VYRMSQueueNode* next = node->next;
        Release(node->buffer);
        Release(node);
        node = next;
    }
    queue->magic = 0;
    Release(queue);
}

// The queue owns the buffer only when this returns VYRMS_SUCCESS; with any other code the caller
// has to release it.
int32_t VYRMS_Queue_Send(VYRMSQueue* queue, unsigned char* buffer, int32_t length) {
    if (!queue) return VYRMS_BAD_ARGUMENT;
    if (queue->magic != VYRMS_QUEUE_MAGIC) return VYRMS_NO_MEMORY;
    if (!buffer || length < 0) return VYRMS_BAD_ARGUMENT;
    VYRMSAddress output_address;
    // Output_Context is followed on the next line, so it must be known to be open. This holds
    // outside server mode too: nothing can be queued anywhere while there is no open output
    // context.
    if (VYRMS_Get_Context_Address(Output_Context, &output_address) != VYRMS_SUCCESS)
        return VYRMS_BAD_ARGUMENT;
    if (Server_Mode == 1 && queue == Output_Context->queue)
        return VYRMS_Write_Text_Buffer(buffer, length);
    // In server mode the engine reads its messages from standard input only:
    // what is queued for it in memory (a reply whose source a peer set to
    // the engine) would never be read, so it is refused.
    if (Server_Mode == 1 && Render_Context && queue == Render_Context->queue) return VYRMS_QUEUE_REFUSED;
    VYRMSQueueNode* node = static_cast<VYRMSQueueNode*>(Allocate(sizeof(VYRMSQueueNode)));
    if (!node) return VYRMS_TOO_SMALL;
    node->next = nullptr;
    node->buffer = buffer;
    node->length = length;
    // Messages join at the tail and leave at the head, so they are received in the order they were
    // sent.
    if (queue->last)
        queue->last->next = node;
    else
        queue->first = node;
    queue->last = node;
    queue->count++;
    return VYRMS_SUCCESS;
}

// The caller owns the returned buffer and has to release it. A null result with length 0 covers an
// empty queue as well as a bad one.
unsigned char* VYRMS_Queue_Receive(VYRMSQueue* queue, int32_t* length) {
    if (!length) return nullptr;
    *length = 0;
    if (!queue || queue->magic != VYRMS_QUEUE_MAGIC) return nullptr;
    VYRMSAddress render_address;
    if (VYRMS_Get_Context_Address(Render_Context, &render_address) != VYRMS_SUCCESS)
        return nullptr;
    if (Server_Mode == 1 && queue == Render_Context->queue) return VYRMS_Read_Text_Buffer(length);
    VYRMSQueueNode* node = queue->first;
    if (queue->count <= 0 || !node) return nullptr;
    queue->first = node->next;
    // The tail pointer has to go together with the last node. Otherwise the next send would link
    // its message behind a node that has been released.
    if (!queue->first) queue->last = nullptr;
    queue->count--;
    *length = node->length;
    unsigned char* buffer = node->buffer;
    Release(node);
    return buffer;
}

// ---------------------------------------------------------------------------
// Server-mode text transport

int32_t VYRMS_Write_Text_Buffer(unsigned char* buffer, int32_t length) {
    if (!buffer || length < 0) return VYRMS_BAD_ARGUMENT;
    if (length == 0) {
        Release(buffer);
        return VYRMS_SUCCESS;
    }
    static const char hex_digits[] = "0123456789abcdef";
    // The chunk is written out once 4096 bytes are reached, which is tested before each input
    // byte. A byte adds at most 4 characters, so the fill can reach 4095 + 4 = 4099, and the final
    // newline still fits in the 16 spare bytes.
    char chunk[4096 + 16];
    int used = std::snprintf(chunk, sizeof chunk, "%d ", static_cast<int>(length));
    bool written = true;
    for (int32_t i = 0; i < length; i++) {
        if (used >= 4096) {
            // After one failed write the later ones are skipped, but the loop still runs to its
            // end.
            written = written && std::fwrite(chunk, 1, used, stdout) == static_cast<size_t>(used);
            used = 0;
        }
        unsigned char byte = buffer[i];
        // Escaping the bytes below 0x20 keeps newlines out of the data, so a newline in the output
        // marks the end of a message and nothing else.
        if (byte < 0x20 || byte == '"' || byte == '<' || byte == '>') {
            chunk[used++] = '\\';
            chunk[used++] = 'x';
            chunk[used++] = hex_digits[byte >> 4];
            chunk[used++] = hex_digits[byte & 0x0F];
        } else if (byte == '\\') {
            chunk[used++] = '\\';
            chunk[used++] = '\\';
        } else {
            chunk[used++] = static_cast<char>(byte);
        }
    }
    chunk[used++] = '\n';
    written = written && std::fwrite(chunk, 1, used, stdout) == static_cast<size_t>(used);
    // The flush comes first in the expression so that it runs even after a failed write. Without
    // it the line could stay in the output buffer while the other side waits for it.
    written = std::fflush(stdout) == 0 && written;
    if (!written) return VYRMS_BAD_ARGUMENT;
    Release(buffer);
    return VYRMS_SUCCESS;
}

namespace {

// Where the decoder stands inside the current input line.
enum class Line_Phase { Start, Length, Data, Escape, Hex_High, Hex_Low, End, Skip };

// Bytes read from standard input but not yet decoded, the line being
// decoded, and the whole line waiting to be taken.
struct Text_Input {
    unsigned char raw[65536];
    int raw_start = 0;
    int raw_end = 0;
    Line_Phase phase = Line_Phase::Start;
    // The number of decoded bytes the line announces; an escape sequence counts as one.
    int32_t declared = 0;
    unsigned char* line = nullptr;
    int32_t line_length = 0;
    int32_t line_capacity = 0;
    int hex_high = 0;
    // Room for a single finished line. Decoding stops while it is occupied, and the bytes after it
    // wait in raw.
    unsigned char* ready = nullptr;
    int32_t ready_length = 0;
    bool ended = false;
};

// Kept between calls, so a line may arrive in any number of pieces and even an escape sequence may
// be split between two reads.
Text_Input Server_Input;

void Drop_Line() {
    Release(Server_Input.line);
    Server_Input.line = nullptr;
    Server_Input.line_length = 0;
    Server_Input.line_capacity = 0;
}

// Abandons the current line: at its end the next line starts, otherwise the
// rest of the line is skipped.
void Refuse_Line(const char* reason, bool at_line_end) {
    // The flag must tell whether the newline has already been read. Skipping after the newline
    // would throw away the whole next line.
    VYRMS_CHECK(false, reason);
    Drop_Line();
    Server_Input.phase = at_line_end ? Line_Phase::Start : Line_Phase::Skip;
}

void Refuse_Malformed_Line(bool at_line_end) {
    Refuse_Line("Malformed server input line skipped.", at_line_end);
}

void Start_Line() {
    Text_Input& in = Server_Input;
    // The announced length is above 0 here, since the decoder refuses a length of 0. The first
    // block is at most 4096 bytes however much the line announces.
    in.line_capacity = in.declared < 4096 ? in.declared : 4096;
    in.line = static_cast<unsigned char*>(Allocate(in.line_capacity));
    if (!in.line) {
        Refuse_Line("Out of memory reading a server input line.", false);
        return;
    }
    in.line_length = 0;
    in.phase = Line_Phase::Data;
}

// The buffer grows with the bytes that actually arrive, never beyond the
// declared length, so a false length costs nothing.
void Append_Line_Byte(unsigned char byte) {
    Text_Input& in = Server_Input;
    if (in.line_length == in.line_capacity) {
        // For an announced length of 10000 the block goes from 4096 to 8192 and then to 10000.
        // Comparing with half the length first keeps the doubling from passing the limit or
        // overflowing.
        int32_t capacity = in.line_capacity > in.declared / 2 ? in.declared : 2 * in.line_capacity;
        void* grown = Reallocate(in.line, capacity);
        if (!grown) {
            Refuse_Line("Out of memory reading a server input line.", false);
            return;
        }
        in.line = static_cast<unsigned char*>(grown);
        in.line_capacity = capacity;
    }
    in.line[in.line_length++] = byte;
    // This also brings the decoder back from an escape sequence to plain data. Once the announced
    // count is reached, only a newline is accepted.
    in.phase = in.line_length == in.declared ? Line_Phase::End : Line_Phase::Data;
}

int Hex_Value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Is_Digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Handles exactly one byte and keeps everything it needs in Server_Input, which is what allows
// input to be cut at any point.
void Decode_Text_Byte(unsigned char c) {
    Text_Input& in = Server_Input;
    switch (in.phase) {
    case Line_Phase::Start:
        if (c == '\n') return;  // an empty line carries nothing
        if (Is_Digit(c)) {
            in.declared = c - '0';
            in.phase = Line_Phase::Length;
        } else {
            Refuse_Malformed_Line(false);
        }
        return;
    case Line_Phase::Length:
        if (Is_Digit(c)) {
            // The limit is tested after each digit, so the number multiplied by 10 in the next
            // step is at most VYRMS_TEXT_BUFFER_LIMIT.
            in.declared = in.declared * 10 + (c - '0');
            if (in.declared > VYRMS_TEXT_BUFFER_LIMIT) Refuse_Malformed_Line(false);
        } else if (c == ' ' && in.declared > 0) {
            Start_Line();
        } else {
            // A newline here ends the refused line itself; after another byte the rest of the line
            // still has to be skipped.
            Refuse_Malformed_Line(c == '\n');
        }
        return;
    case Line_Phase::Data:
        if (c == '\n')
            Refuse_Malformed_Line(true);  // the line ended before its length
        else if (c == '\\')
            in.phase = Line_Phase::Escape;
        else
            Append_Line_Byte(c);
        return;
    // After a backslash, x announces two hexadecimal digits and a newline is an error. Any other
    // byte stands for itself, which turns a doubled backslash into one.
    case Line_Phase::Escape:
        if (c == '\n')
            Refuse_Malformed_Line(true);
        else if (c == 'x')
            in.phase = Line_Phase::Hex_High;
        else
            Append_Line_Byte(c);
        return;
    case Line_Phase::Hex_High:
    case Line_Phase::Hex_Low: {
        int value = Hex_Value(c);
        if (value < 0) {
            Refuse_Malformed_Line(c == '\n');
        } else if (in.phase == Line_Phase::Hex_High) {
            in.hex_high = value;
            in.phase = Line_Phase::Hex_Low;
        } else {
            // The digits 0 and a give 0 * 16 + 10 = 10, a newline that belongs to the data.
            Append_Line_Byte(static_cast<unsigned char>(in.hex_high * 16 + value));
        }
        return;
    }
    case Line_Phase::End:
        if (c != '\n') {
            Refuse_Malformed_Line(false);  // more bytes than its length
            return;
        }
        // The block changes hands here. The line fields have to be cleared so that refusing a
        // later line does not release a block that is waiting to be taken or already in use.
        in.ready = in.line;
        in.ready_length = in.line_length;
        in.line = nullptr;
        in.line_length = 0;
        in.line_capacity = 0;
        in.phase = Line_Phase::Start;
        return;
    case Line_Phase::Skip:
        if (c == '\n') in.phase = Line_Phase::Start;
        return;
    }
}

// Decodes held input up to the end of the next whole line; true when one is ready.
bool Decode_Text_Input() {
    Text_Input& in = Server_Input;
    while (!in.ready && in.raw_start < in.raw_end) Decode_Text_Byte(in.raw[in.raw_start++]);
    // Resetting both indexes marks the held input as used up, the state Fill_Text_Input needs
    // because it reads to the start of the array.
    if (in.raw_start == in.raw_end) in.raw_start = in.raw_end = 0;
    return in.ready != nullptr;
}

void End_Text_Input() {
    // Reached only after Decode_Text_Input found no line, so the slot for a finished line is free
    // and completing the last one here does not overwrite another.
    Text_Input& in = Server_Input;
    // A line whose data is complete lacks only its newline: it is taken.
    if (in.phase == Line_Phase::End) Decode_Text_Byte('\n');
    // A line being skipped has been reported already, so it ends without a second message.
    if (in.phase != Line_Phase::Start && in.phase != Line_Phase::Skip)
        Refuse_Line("Server input ended inside a message line.", true);
    in.phase = Line_Phase::Start;
    in.ended = true;
}

// Reads what standard input delivers within the time-out into the held
// input, which must be empty: 1 when bytes arrived, 0 when none, -1 when the
// input has ended.
int Fill_Text_Input(int timeout_ms) {
    Text_Input& in = Server_Input;
    pollfd request = {STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        // A signal during the wait starts the poll again with the full time given to this call.
        ready = poll(&request, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return 0;
    // Only an invalid descriptor ends the input at this point. A hang-up goes on to the read,
    // which delivers bytes still in the pipe before it reports the end.
    if (ready < 0 || (request.revents & POLLNVAL)) {
        End_Text_Input();
        return -1;
    }
    ssize_t got;
    do {
        got = read(STDIN_FILENO, in.raw, sizeof in.raw);
    } while (got < 0 && errno == EINTR);
    // With a non-blocking standard input, having no data is not the end of the input.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (got <= 0) {
        End_Text_Input();
        return -1;
    }
    in.raw_start = 0;
    in.raw_end = static_cast<int>(got);
    // Arriving bytes withdraw an earlier end, so input that continues after an end of file, as a
    // terminal can, is read on.
    in.ended = false;
    return 1;
}

unsigned char* Take_Ready_Line(int32_t* length) {
    // Hands the block to the caller, who releases it, and frees the slot so that the next line can
    // be decoded.
    Text_Input& in = Server_Input;
    unsigned char* buffer = in.ready;
    *length = buffer ? in.ready_length : 0;
    in.ready = nullptr;
    in.ready_length = 0;
    return buffer;
}

}  // namespace

// Reads on only while input is already there (a long line spans several
// reads); the first poll that finds nothing ends the call.
unsigned char* VYRMS_Read_Text_Buffer(int32_t* length) {
    if (!length) return nullptr;
    // Input is read only after decoding found no whole line, which means that the held bytes are
    // used up, as Fill_Text_Input requires. The loop body is empty because both steps happen in
    // the condition.
    while (!Decode_Text_Input() && Fill_Text_Input(0) > 0) {
    }
    return Take_Ready_Line(length);
}

// Waits until a whole line is ready and returns 1, or 0 when the time runs out, or -1 when the
// input has ended. The line itself stays in place for VYRMS_Read_Text_Buffer.
int32_t VYRMS_Wait_Text_Input(int timeout_ms) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (Decode_Text_Input()) return 1;
        // A negative time-out is passed to poll as -1, which waits without limit.
        int wait = -1;
        if (timeout_ms >= 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The time left is worked out anew in each round from a clock that is not set back:
            // with 500 ms allowed and 200 gone, the next wait is 300. A line arriving in pieces
            // therefore does not extend the time-out.
            long elapsed = (now.tv_sec - start.tv_sec) * 1000L +
                           (now.tv_nsec - start.tv_nsec) / 1000000L;
            wait = elapsed >= timeout_ms ? 0 : static_cast<int>(timeout_ms - elapsed);
        }
        int filled = Fill_Text_Input(wait);
        // The end of the input can itself complete a last line that lacked its newline, so the
        // slot is looked at before the end is reported.
        if (filled < 0) return Server_Input.ready ? 1 : -1;
        if (filled == 0 && timeout_ms >= 0) return 0;
    }
}

int32_t VYRMS_Text_Input_Ended() {
    const Text_Input& in = Server_Input;
    // The end is reported only after the finished line has been taken and the held bytes have been
    // decoded, so messages that arrived before the end are still handled.
    return in.ended && !in.ready && in.raw_start == in.raw_end;
}

// ---------------------------------------------------------------------------
// Plain allocation for the rest of the message layer

int VYRMS_Malloc(void** out, size_t size) {
    // Uses Allocate, so these requests are counted by VYRMS_Fail_Allocation_Countdown too. On
    // failure the output pointer is null.
    if (!out) return VYRMS_BAD_ARGUMENT;
    *out = Allocate(size);
    return *out ? VYRMS_SUCCESS : VYRMS_NO_MEMORY;
}

int VYRMS_Free(void* pointer) {
    // Unlike free, a null pointer is reported as an error here.
    if (!pointer) return VYRMS_BAD_ARGUMENT;
    Release(pointer);
    return VYRMS_SUCCESS;
}
