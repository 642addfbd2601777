// Numeric expressions of the scene language: precedence levels, operands,
// the built-in float and vector functions, member access, calls of declared
// functions and splines, and the entry points every statement parser reads
// its numbers through. Owns the random-stream table and the bare-reference
// flags.
#include "parser/express.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "functions/fnvyrfpu.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/matrices.h"
#include "geometry/objects.h"
#include "geometry/quadric.h"
#include "geometry/ray.h"
#include "parser/parse.h"
#include "parser/parsestr.h"
#include "parser/splines.h"
#include "parser/tokenize.h"
#include "shapes/fractal.h"
#include "shell/file_locate.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"
#include "texture/texture_types.h"

// Evaluates numbers, vectors and colours directly while their tokens are read, by recursive
// descent and with no tree kept. An entry point starts a chain of binary operators, whose operands
// come from the factor level, which calls back into the full expression level for parentheses and
// into the entry points for built-in arguments. A value travels as a Vector_5D with a term count:
// on the way in the count is what the caller would like, on the way out what was found. Each
// look-ahead token that does not fit is pushed back for the level above.
uint32_t* Random_Generators;
// Also the index the next seed call hands out, so the entries 0 to this count less one are the
// ones in use.
int Number_Of_Random_Generators;
// Non-zero while a function or spline identifier may stand without its parentheses. It is changed
// through Bare_Reference_Scope, so that nested parses put the outer setting back.
unsigned char Bare_Reference_Permitted;
// Set by Expect_Open_Paren and cleared at the start of Parse_Any_Vector, which passes it on to its
// caller.
unsigned char Bare_Reference_Found;

// Consumes the token: on a match it stays in Current_Token and is not pushed back, so its value
// can still be read there.
void Expect_Token(int token_id) {
    Read_Token();
    if (Current_Token.Token_Class != token_id) Report_Expected_Token(token_id);
}

namespace {

// Used both for truth and for equality of computed numbers, where rounding leaves small
// differences: 0.1 + 0.2 and 0.3 differ by about 5.6e-17 and so compare as equal.
constexpr double TRUTH_EPSILON = 1e-10;
constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;
constexpr double PI_VALUE = 3.141592653589793;
// The weights add up to 1, so an even grey keeps its value: <0.5, 0.5, 0.5>.gray is 0.5.
constexpr double GRAY_RED = 0.297, GRAY_GREEN = 0.589, GRAY_BLUE = 0.114;
// Changing either this or the increment changes the sequence of numbers that existing scenes get
// from a given seed.
constexpr uint32_t RANDOM_MULTIPLIER = 1812433253u;
constexpr uint32_t RANDOM_INCREMENT = 12345u;
// The largest 32-bit state, so dividing by it maps a state to 0 through 1 with both ends included.
constexpr double RANDOM_RANGE = 4294967295.0;
// Scenes of language version 1.49 and below need parentheses around operators.
constexpr int OPERATORS_VERSION = 150;
constexpr int ZERO_NORMALIZE_REPORT_VERSION = 350;

// Negative values count as true, since the size alone is tested: -1 is true, while 1e-11 is false.
bool Is_True(double value) { return std::fabs(value) > TRUTH_EPSILON; }

// The number is passed by value, so a caller may hand in a term of the very vector being filled,
// as Parse_Member does.
void Fill_Terms(Vector_5D& value, int terms, double x) {
    for (int i = 0; i < terms; i++) value[i] = x;
}

// Clears all terms whatever the count in use, so that a later promotion or a read of an unused
// term meets 0 and not leftovers.
void Clear_Terms(Vector_5D& value) {
    for (double& term : value.term) term = 0.0;
}

// Saves the bare-reference permit and sets it for one parse.
class Bare_Reference_Scope {
public:
    // The old permit is saved before the new one is set. Scopes nest with the calls: reading an
    // argument forbids bare references, and the permit of the outer parse comes back when that
    // argument is done.
    explicit Bare_Reference_Scope(unsigned char permit) : saved_(Bare_Reference_Permitted) {
        Bare_Reference_Permitted = permit;
    }
    ~Bare_Reference_Scope() { Bare_Reference_Permitted = saved_; }
    // A copy would restore the saved permit a second time, at the wrong moment.
    Bare_Reference_Scope(const Bare_Reference_Scope&) = delete;
    Bare_Reference_Scope& operator=(const Bare_Reference_Scope&) = delete;

private:
    unsigned char saved_;
};

// The level every entry point parses: the sum, or for old scenes one factor.
void Parse_Entry_Level(Vector_5D& value, int& terms) {
    // Comparisons, & and |, and the conditional are not read at this level, so they need
    // parentheres around them in an argument. That also lets the ">" closing a vector literal end
    // its last term instead of reading as "greater than". For older scenes 2*3 stops after the 2,
    // while (2*3) is read whole, since parentheses lead to Parse_Expression.
    if (Current_Options.Language_Version >= OPERATORS_VERSION)
        Parse_Sum(value, terms);
    else
        Parse_Factor(value, terms);
}

void Expect_Left_Paren() { Expect_Token(LEFT_PAREN_TOKEN); }
void Expect_Right_Paren() { Expect_Token(RIGHT_PAREN_TOKEN); }

// The object of an object identifier, or the fatal "Object identifier expected.".
Object* Parse_Object_Identifier() {
    Read_Token();
    if (Current_Token.Token_Class != OBJECT_IDENTIFIER_TOKEN || Current_Token.Data == nullptr)
        Error("Object identifier expected.");
    return static_cast<Object*>(Current_Token.Data);
}

// Takes one or more operands: the loop ends at the closing parenthesis, so max(3) is 3. The
// comparison is strict, so of equal operands the first is kept.
double Parse_Max_Min(bool maximum) {
    Expect_Left_Paren();
    double result = Parse_Float();
    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class == RIGHT_PAREN_TOKEN) return result;
        if (Current_Token.Token_Class != COMMA_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
        const double next = Parse_Float();
        if (maximum ? next > result : next < result) result = next;
    }
}

// With three operands the last serves for zero and above; a fourth splits zero from positive.
// Select(-2, 10, 20) gives 10, select(0, 10, 20, 30) gives 20 and select(5, 10, 20, 30) gives 30.
// All operands are evaluated whichever is chosen, so a rand call in any of them advances its
// stream.
double Parse_Select() {
    Expect_Left_Paren();
    const double selector = Parse_Float();
    Skip_Optional_Comma();
    const double negative = Parse_Float();
    Skip_Optional_Comma();
    const double zero_or_more = Parse_Float();
    Read_Token();
    if (Current_Token.Token_Class == COMMA_TOKEN) {
        const double positive = Parse_Float();
        Expect_Right_Paren();
        if (selector < 0.0) return negative;
        // Zero is tested exactly here, without the tolerance that the = operator has.
        return selector == 0.0 ? zero_or_more : positive;
    }
    if (Current_Token.Token_Class != RIGHT_PAREN_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
    return selector < 0.0 ? negative : zero_or_more;
}

// Opens a new stream and returns its index, 0 for the first. Equal seeds give separate streams
// with the same sequence.
double Parse_Seed() {
    // The operand is read before the table grows, since it may itself contain a seed call that
    // adds a stream and moves the table.
    const int state = Int_Of_Whole_Part(Parse_Float_In_Parens());
    Random_Generators = static_cast<uint32_t*>(
        VYR_REALLOC(Random_Generators, (Number_Of_Random_Generators + 1) * static_cast<int>(sizeof(uint32_t)),
                    "random number generator"));
    // A negative seed wraps to its unsigned 32-bit pattern: -1 becomes 4294967295.
    Random_Generators[Number_Of_Random_Generators] = static_cast<uint32_t>(state);
    return Number_Of_Random_Generators++;
}

// Advances the stream first and returns the new state scaled to 0 through 1. A stream seeded with
// 1 goes to 1812433253 + 12345 = 1812445598, which gives about 0.42199.
double Parse_Rand() {
    const int stream = Int_Of_Whole_Part(Parse_Float_In_Parens());
    if (stream < 0 || stream >= Number_Of_Random_Generators) Error("Illegal random number generator.");
    // The reference is taken after the operand is read: a seed call in the operand may reallocate
    // the table and would leave an earlier reference dangling.
    uint32_t& state = Random_Generators[stream];
    // Unsigned arithmetic wraps modulo 2 to the 32nd, which the generator relies on; a signed type
    // would make the overflow undefined.
    state = state * RANDOM_MULTIPLIER + RANDOM_INCREMENT;
    return static_cast<double>(state) / RANDOM_RANGE;
}

double Parse_Inside() {
    Expect_Left_Paren();
    Object* object = Parse_Object_Identifier();
    // Patch objects are refused, as the question of inside or outside is put to solids only.
    if (object->Type & KIND_PATCH) Error("Solid object identifier expected.");
    Skip_Optional_Comma();
    const Vector point = Parse_Vector();
    Expect_Right_Paren();
    return Inside_Object(point, object) ? 1.0 : 0.0;
}

// Tests by opening: the stream that the search returns is owned here and deleted at once, and a
// null result means not found. Deleting null has no effect.
double Parse_File_Exists() {
    Expect_Left_Paren();
    String_Holder<char> name(Parse_String_As_C_String(0));
    Expect_Right_Paren();
    vyr_base::IStream* file = Locate_File(name.Get(), FT_DATA, nullptr, false);
    const bool found = file != nullptr;
    delete file;
    return found ? 1.0 : 0.0;
}

// Shares one reading of the first string among the three keywords; only strcmp reads a second one.
// The last branch, for asc, returns the code of the first character.
double Parse_String_Measure(int keyword) {
    Expect_Left_Paren();
    String_Holder<UCS2> first(Parse_String_Expression(0));
    double result = 0.0;
    if (keyword == STRCMP_TOKEN) {
        Skip_Optional_Comma();
        String_Holder<UCS2> second(Parse_String_Expression(0));
        result = UCS2_Compare(first.Get(), second.Get());
    } else if (keyword == STRLEN_TOKEN) {
        result = UCS2_Length(first.Get());
    } else {
        result = first.Get()[0];
    }
    Expect_Right_Paren();
    return result;
}

// Converts the longest number at the start of the text: "12abc" gives 12, and text that starts
// with no number gives 0.
double Parse_Val() {
    Expect_Left_Paren();
    String_Holder<char> text(Parse_String_As_C_String(0));
    Expect_Right_Paren();
    return std::strtod(text.Get(), nullptr);
}

// "dimensions" and "dimension_size": the number of dimensions of an array,
// and the size of its dimension n (1-based; 0 outside 1..dimensions).
double Parse_Array_Measure(int keyword) {
    Expect_Left_Paren();
    Read_Token();
    if (Current_Token.Token_Class != ARRAY_IDENTIFIER_TOKEN) Report_Expected_Token(ARRAY_IDENTIFIER_TOKEN);
    // The measures are taken before the dimension is read: a directive in
    // it may #undef or redefine the array.
    const Array_Record* array = static_cast<const Array_Record*>(Current_Token.Data);
    // Dims holds one less than the number of dimensions, so 0 stands for an array with one.
    const int dimensions = array->Dims + 1;
    int sizes[MAX_ARRAY_DIMENSIONS];
    std::copy(array->Sizes, array->Sizes + MAX_ARRAY_DIMENSIONS, sizes);
    double value = dimensions;
    if (keyword == DIMENSION_SIZE_TOKEN) {
        Skip_Optional_Comma();
        const int n = Int_Of_Whole_Part(Parse_Float());
        // For an array declared with sizes 4 and 7, dimension_size of 2 reads sizes[1] and gives
        // 7, while 0 or 3 gives 0. The range check also keeps the index inside the copied sizes.
        value = n >= 1 && n <= dimensions ? sizes[n - 1] : 0.0;
    }
    Expect_Right_Paren();
    return value;
}

// The parameter type selects the double overload of the standard functions that have several. The
// operand goes through Parse_Float_In_Parens, so a comparison or conditional may stand in it
// without further parentheses.
double Float_Of_Function(double (*function)(double)) { return function(Parse_Float_In_Parens()); }

// The float built-ins: reads the operands of the keyword and returns the value.
double Parse_Float_Builtin(int keyword) {
    const Render_Options& o = Current_Options;
    double a, b;
    switch (keyword) {
        case ABS_TOKEN: return Float_Of_Function(std::fabs);
        case ATAN_TOKEN: return Float_Of_Function(std::atan);
        case CEIL_TOKEN: return Float_Of_Function(std::ceil);
        case COS_TOKEN: return Float_Of_Function(std::cos);
        case EXP_TOKEN: return Float_Of_Function(std::exp);
        case FLOOR_TOKEN: return Float_Of_Function(std::floor);
        case SIN_TOKEN: return Float_Of_Function(std::sin);
        case TAN_TOKEN: return Float_Of_Function(std::tan);
        case COSH_TOKEN: return Float_Of_Function(std::cosh);
        case SINH_TOKEN: return Float_Of_Function(std::sinh);
        case TANH_TOKEN: return Float_Of_Function(std::tanh);
        case ACOSH_TOKEN: return Float_Of_Function(std::acosh);
        case ASINH_TOKEN: return Float_Of_Function(std::asinh);
        case ATANH_TOKEN: return Float_Of_Function(std::atanh);
        // Truncates toward zero, unlike floor: int(-2.7) is -2, where floor(-2.7) is -3.
        case INT_TOKEN: return Float_Of_Function(std::trunc);
        case DEGREES_TOKEN: return Parse_Float_In_Parens() / DEGREES_TO_RADIANS;
        case RADIANS_TOKEN: return Parse_Float_In_Parens() * DEGREES_TO_RADIANS;
        case SQRT_TOKEN:
            a = Parse_Float_In_Parens();
            if (a < 0.0) Error("sqrt of negative number %lf", a);
            return std::sqrt(a);
        // Zero is refused here and for log, where the logarithm has no finite value, though sqrt
        // accepts it.
        case LN_TOKEN:
            a = Parse_Float_In_Parens();
            if (a <= 0.0) Error("ln of negative number %lf", a);
            return std::log(a);
        case LOG_TOKEN:
            a = Parse_Float_In_Parens();
            if (a <= 0.0) Error("log of negative number %lf", a);
            return std::log10(a);
        case ACOS_TOKEN:
        case ASIN_TOKEN:
            a = Parse_Float_In_Parens();
            // An operand outside the domain is pulled to the nearer end with a warning, so that
            // rounding such as 1.0000001 gives acos 0 rather than NaN.
            if (a > 1.0 || a < -1.0) {
                Warning(0, keyword == ACOS_TOKEN ? "Domain error in acos." : "Domain error in asin.");
                a = a > 1.0 ? 1.0 : -1.0;
            }
            return keyword == ACOS_TOKEN ? std::acos(a) : std::asin(a);
        case ATAN2_TOKEN:
            Parse_Two_Floats_In_Parens(a, b);
            // When both operands are within the tolerance of 0 they give no usable direction, so
            // the call is an error.
            if (std::fabs(a) <= TRUTH_EPSILON && std::fabs(b) <= TRUTH_EPSILON) Error("Domain error in atan2!");
            return std::atan2(a, b);
        case POW_TOKEN:
            Parse_Two_Floats_In_Parens(a, b);
            if (a == 0.0 && b == 0.0) Error("Domain error.");
            return std::pow(a, b);
        // The result takes the sign of the first operand: mod(-7, 2) is -1. It fits div, which
        // truncates toward zero: div(-7, 2) is -3, and -3 * 2 - 1 is -7.
        case MOD_TOKEN:
            Parse_Two_Floats_In_Parens(a, b);
            return std::fmod(a, b);
        case DIV_TOKEN:
            Parse_Two_Floats_In_Parens(a, b);
            return std::trunc(a / b);
        case MAX_TOKEN: return Parse_Max_Min(true);
        case MIN_TOKEN: return Parse_Max_Min(false);
        case SELECT_TOKEN: return Parse_Select();
        case VDOT_TOKEN: {
            Vector u, v;
            Parse_Two_Vectors_In_Parens(u, v);
            return VDot(u, v);
        }
        case VLENGTH_TOKEN: return VLength(Parse_Vector_In_Parens());
        case PI_TOKEN: return PI_VALUE;
        case TRUE_TOKEN: case YES_TOKEN: case ON_TOKEN: return 1.0;
        case FALSE_TOKEN: case NO_TOKEN: case OFF_TOKEN: return 0.0;
        case CLOCK_TOKEN: return o.Clock;
        case CLOCK_DELTA_TOKEN: return Clock_Delta;
        case INITIAL_CLOCK_TOKEN: return o.Initial_Clock;
        case FINAL_CLOCK_TOKEN: return o.Final_Clock;
        case FRAME_NUMBER_TOKEN: return o.Current_Frame;
        case INITIAL_FRAME_TOKEN: return o.Initial_Frame;
        case FINAL_FRAME_TOKEN: return o.Final_Frame;
        case CLOCK_ON_TOKEN: return o.Animation == 1 ? 1.0 : 0.0;
        case IMAGE_WIDTH_TOKEN: return Parsed_Scene.Screen_Width;
        case IMAGE_HEIGHT_TOKEN: return Parsed_Scene.Screen_Height;
        // The version is kept as a whole number of hundredths: 350 reads as 3.5 in the scene.
        case VERSION_TOKEN: return o.Language_Version / 100.0;
        case INSIDE_TOKEN: return Parse_Inside();
        case SEED_TOKEN: return Parse_Seed();
        case RAND_TOKEN: return Parse_Rand();
        case DEFINED_TOKEN: return Parse_Defined_Identifier();
        case DIMENSIONS_TOKEN:
        case DIMENSION_SIZE_TOKEN: return Parse_Array_Measure(keyword);
        case ASC_TOKEN:
        case STRLEN_TOKEN:
        case STRCMP_TOKEN: return Parse_String_Measure(keyword);
        case VAL_TOKEN: return Parse_Val();
        case FILE_EXISTS_TOKEN: return Parse_File_Exists();
        default:
            // "sum" and "prod" belong to function expressions only.
            Report_Expected("numeric expression");
    }
}

Vector Parse_Vturbulence() {
    Expect_Left_Paren();
    Turbulence_Warp warp{};
    warp.Lambda = static_cast<float>(Parse_Float());
    Skip_Optional_Comma();
    warp.Omega = static_cast<float>(Parse_Float());
    Skip_Optional_Comma();
    int octaves = Int_Of_Whole_Part(Parse_Float());
    // Keeps the octaves in 1 to 10: 0 becomes 1 and 25 becomes 10.
    warp.Octaves = octaves < 1 ? 1 : (octaves > 10 ? 10 : octaves);
    Skip_Optional_Comma();
    const Vector point = Parse_Vector();
    Skip_Optional_Comma();
    Expect_Right_Paren();
    Vector result;
    DTurbulence(result, point, &warp);
    return result;
}

// The normal at a hit pointing out of the solid that the traced object
// makes there: the normal of the shape hit, negated where that shape counts
// as inverted. Inverting a CSG inverts its children, so the flag of the
// shape hit tells it for the subtracted parts of a difference, an inverse
// child and a whole object inverted alike. A quadric (and a plane, which
// keeps no flag) turns its own normal when inverted; a fractal keeps its
// inversion apart from the flags.
Vector Outward_Normal(Object* shape, const Intersection& hit) {
    Vector normal;
    Object_Normal(normal, shape, &hit);
    bool inverted = (shape->Flags & FLAG_INVERTED) != 0;
    if (shape->Methods == &Quadric_Methods) inverted = false;
    if (shape->Methods == &Fractal_Methods) inverted = static_cast<const Fractal*>(shape)->Inverted != 0;
    return inverted ? VScale(normal, -1.0) : normal;
}

// Shoots one ray at the object and returns the point hit. A miss returns the zero vector, and so
// does a hit at the origin; the optional normal tells them apart, as it stays zero on a miss.
Vector Parse_Trace() {
    Expect_Left_Paren();
    Object* object = Parse_Object_Identifier();
    Skip_Optional_Comma();
    Ray ray;
    // The ray is built by hand and not by a camera, so its interior stack has to be set up before
    // the intersection test uses it.
    Initialize_Ray_Interior_Stack(&ray, 0);
    ray.Origin = Parse_Vector();
    Skip_Optional_Comma();
    ray.Direction = VNormalize(Parse_Vector());
    Skip_Optional_Comma();
    Intersection hit;
    Vector point = {0.0, 0.0, 0.0}, normal = {0.0, 0.0, 0.0};
    if (Intersect_Object(&hit, object, &ray)) {
        // The point and the normal are copied out of the hit before the pool is destroyed below.
        point = hit.Point;
        normal = Outward_Normal(hit.Hit_Object ? hit.Hit_Object : object, hit);
    }
    Destroy_Istack_Pool();
    Read_Token();
    // The last operand is a place to write to, not a value, so its token is examined directly
    // instead of going through Parse_Vector. Any vector variable named here is overwritten, with
    // zeros on a miss.
    if (Current_Token.Token_Class == VECTOR_FUNCTION_TOKEN && Current_Token.Exact_Id == VECTOR_IDENTIFIER_TOKEN) {
        *static_cast<Vector*>(*Current_Token.Data_Slot) = normal;
        Read_Token();
    }
    if (Current_Token.Token_Class != RIGHT_PAREN_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
    return point;
}

// Returns one corner of the bounding box. Where the next token is no usable object it is pushed
// back, so empty parentheses give the zero vector and anything else is an error at the closing
// parenthesis.
Vector Parse_Extent(bool maximum) {
    Expect_Left_Paren();
    Vector result = {0.0, 0.0, 0.0};
    Read_Token();
    if (Current_Token.Token_Class == OBJECT_IDENTIFIER_TOKEN && Current_Token.Data != nullptr) {
        // The box stores its low corner and its lengths, so the high corner is their sum: a low of
        // -1 and a length of 2 give a maximum of 1.
        const BBox& box = static_cast<Object*>(Current_Token.Data)->Bounding_Box;
        for (int axis = 0; axis < 3; axis++)
            result[axis] = maximum ? static_cast<double>(box.Lower[axis] + box.Lengths[axis]) : box.Lower[axis];
    } else {
        Push_Back_Token();
    }
    Expect_Right_Paren();
    return result;
}

// The vector built-ins (and x, y, z): reads the operands and returns the vector.
Vector Parse_Vector_Builtin(int keyword) {
    Vector a, b;
    Transform t;
    switch (keyword) {
        case X_TOKEN: return {1.0, 0.0, 0.0};
        case Y_TOKEN: return {0.0, 1.0, 0.0};
        case Z_TOKEN: return {0.0, 0.0, 1.0};
        case VCROSS_TOKEN:
            Parse_Two_Vectors_In_Parens(a, b);
            return VCross(a, b);
        case VNORMALIZE_TOKEN: {
            a = Parse_Vector_In_Parens();
            // Handled before VNormalize, which would have no length to divide by. The result is
            // the zero vector, with a report only for scenes of version 3.5 and up.
            if (a.x == 0.0 && a.y == 0.0 && a.z == 0.0) {
                if (Current_Options.Language_Version >= ZERO_NORMALIZE_REPORT_VERSION)
                    Possible_Error("Normalizing zero-length vector.");
                return {0.0, 0.0, 0.0};
            }
            return VNormalize(a);
        }
        case VROTATE_TOKEN:
            Parse_Two_Vectors_In_Parens(a, b);
            Rotation_Transform(&t, b);
            // The point is transformed in place: the same vector is both result and operand.
            Transform_Point(a, a, &t);
            return a;
        case VAXIS_ROTATE_TOKEN: {
            Expect_Left_Paren();
            a = Parse_Vector();
            Skip_Optional_Comma();
            b = Parse_Vector();
            Skip_Optional_Comma();
            // The scene gives the angle in degrees, while Axis_Rotation_Transform receives it in
            // radians.
            const double angle = Parse_Float() * DEGREES_TO_RADIANS;
            Expect_Right_Paren();
            Axis_Rotation_Transform(&t, b, angle);
            Transform_Point(a, a, &t);
            return a;
        }
        case VTURBULENCE_TOKEN: return Parse_Vturbulence();
        case TRACE_TOKEN: return Parse_Trace();
        case MIN_EXTENT_TOKEN: return Parse_Extent(false);
        case MAX_EXTENT_TOKEN: return Parse_Extent(true);
        default: Report_Expected("numeric expression");
    }
}

// Holds one reference of a function while a call of it is read and run: a
// macro called in the arguments may #undef the identifier.
class Function_Held_For_Call {
public:
    explicit Function_Held_For_Call(FunctionID function) : function_(function) { VM_Copy_Function(function); }
    ~Function_Held_For_Call() { VM_Remove_Function(function_); }
    // A copy would give the same reference back twice.
    Function_Held_For_Call(const Function_Held_For_Call&) = delete;
    Function_Held_For_Call& operator=(const Function_Held_For_Call&) = delete;

private:
    FunctionID function_;
};

// A call of a declared function: "(" arguments ")" after the identifier.
// Every argument is read before the first is stored, since an argument may
// run another function on the same data stack; the counts are taken at once,
// since reading the arguments may add functions to the table.
void Parse_Function_Call(Vector_5D& value, int& terms, bool vector_function) {
    // The id is copied out of the token at once, since reading the arguments replaces
    // Current_Token and may remove the identifier.
    const FunctionID function = *static_cast<FunctionID*>(Current_Token.Data);
    const CompiledFunction& entry = VM_Get_Function(function)->Function;
    const int parameters = entry.Parameter_Count;
    const int results = vector_function ? entry.Return_Size : 0;
    const Function_Held_For_Call held(function);
    // False means a bare reference was permitted and found. Zeros stand for the value, and the
    // caller learns of it through Bare_Reference_Found.
    if (!Expect_Open_Paren()) {
        if (vector_function) {
            Clear_Terms(value);
            terms = COLOUR_TERMS;
        } else {
            Fill_Terms(value, terms, 0.0);
        }
        return;
    }
    double arguments[MAX_FUNCTION_PARAMETER_LIST];
    for (int i = 0; i < parameters; i++) {
        arguments[i] = Parse_Float();
        if (i < parameters - 1) Skip_Optional_Comma();
    }
    Expect_Right_Paren();
    // The arguments lie after the space for the results: a vector function with five results and
    // two parameters gets its arguments in locals 5 and 6 and leaves its results in 0 to 4. A
    // float function has no such space, so its arguments start at local 0 and the result is the
    // return value.
    for (int i = 0; i < parameters; i++) VM_Set_Local(static_cast<unsigned>(results + i), arguments[i]);
    const double result = VM_Run_Function(function);
    if (!vector_function) {
        // Fills as many terms as the caller asked for and leaves the count, as a number does, so a
        // float call can serve directly as a vector with equal terms.
        Fill_Terms(value, terms, result);
        return;
    }
    Clear_Terms(value);
    for (int i = 0; i < results && i < COLOUR_TERMS; i++) value[i] = VM_Get_Local(static_cast<unsigned>(i));
    terms = results;
}

// The spline kind a kind keyword names, or 0 for another token.
int Spline_Kind_Of_Keyword(int token_class) {
    switch (token_class) {
        case LINEAR_SPLINE_TOKEN: return SPLINE_LINEAR;
        case QUADRATIC_SPLINE_TOKEN: return SPLINE_QUADRATIC;
        case NATURAL_SPLINE_TOKEN: return SPLINE_NATURAL;
        case CUBIC_SPLINE_TOKEN: return SPLINE_CUBIC;
        default: return 0;
    }
}

// Holds the identifier (or array element) of the current token while a
// call's arguments are read: a macro called inside them may #undef it, which
// then only unlinks it, or redefine it.
class Held_Identifier {
public:
    // Must be built while the identifier is still the current token. With neither an entry nor an
    // array behind the token there is nothing to hold, and Held() is false.
    Held_Identifier()
        : reference_(Current_Token.Entry != nullptr || Current_Token.Array != nullptr
                         ? New_Parameter_Reference(Current_Token)
                         : nullptr) {}
    ~Held_Identifier() {
        if (reference_ != nullptr) Release_Parameter_Reference(reference_);
    }
    Held_Identifier(const Held_Identifier&) = delete;
    Held_Identifier& operator=(const Held_Identifier&) = delete;
    // The value now, or null when it is no longer of the kind.
    void* Value(int kind) const {
        // Both slots are read afresh at each call, so a redefinition is seen. Call it only when
        // Held() is true, as the reference is not checked here.
        return *reference_->Id_Slot == kind ? *reference_->Data_Slot : nullptr;
    }
    bool Held() const { return reference_ != nullptr; }

private:
    Parameter_Reference* reference_;
};

// A spline call: "(" F ")" evaluates the spline, "(" F "," kind ")" a copy
// of it of that kind. The count is the spline's term count.
void Parse_Spline_Call(Vector_5D& value, int& terms) {
    Spline* spline = static_cast<Spline*>(Current_Token.Data);
    const Held_Identifier held;
    if (!Expect_Open_Paren()) {
        Clear_Terms(value);
        terms = COLOUR_TERMS;
        return;
    }
    const double t = Parse_Float();
    if (held.Held()) {
        // The pointer taken from the token may be stale after the operand was read, so it is
        // fetched again; null means the identifier now holds something other than a spline.
        spline = static_cast<Spline*>(held.Value(SPLINE_IDENTIFIER_TOKEN));
        if (spline == nullptr) Error("The spline was redefined while its call was read.");
    }
    Read_Token();
    // Owns the converted copy until the evaluation at the end is done. Without a kind in the call
    // it stays null and the declared spline is used directly.
    std::unique_ptr<Spline, void (*)(Spline*)> other_kind(nullptr, Destroy_Spline);
    if (Current_Token.Token_Class == COMMA_TOKEN) {
        Read_Token();
        const int kind = Spline_Kind_Of_Keyword(Current_Token.Token_Class);
        if (kind == 0) Error("linear_spline, quadratic_spline, natural_spline, or cubic_spline expected.");
        // The kind is changed on a copy, so the declared spline keeps its own for later calls.
        other_kind.reset(Copy_Spline(spline));
        other_kind->Type = kind;
        spline = other_kind.get();
    } else {
        Push_Back_Token();
    }
    Expect_Right_Paren();
    Evaluate_Spline(spline, t, value.term, &terms);
}

// Reads two to five terms up to ">". Commas are optional, but without one a minus sign reads as
// subtraction: from version 1.50 on, <3 -1 5> is the two-term <2, 5>.
void Parse_Vector_Literal(Vector_5D& value, int& terms) {
    Clear_Terms(value);
    value[0] = Parse_Float();
    Skip_Optional_Comma();
    value[1] = Parse_Float();
    Skip_Optional_Comma();
    int count = 2;
    while (count < COLOUR_TERMS) {
        Read_Token();
        // Looks one token ahead to decide whether another term follows, then puts it back for
        // Parse_Float. In <1, 2, 3> the token 3 starts a third term and ">" ends the loop with a
        // count of 3.
        const bool more = Is_Expression_Start(Current_Token.Token_Class);
        Push_Back_Token();
        if (!more) break;
        value[count++] = Parse_Float();
        // No comma is taken after the fifth term, so there the next token has to be ">".
        if (count <= 4) Skip_Optional_Comma();
    }
    Expect_Token(RIGHT_ANGLE_TOKEN);
    terms = count;
}

// The member after "." applied to the value: one term.
void Parse_Member(Vector_5D& value, int& terms) {
    Read_Token();
    int index = -1;
    bool gray = false;
    switch (Current_Token.Token_Class) {
        case VECTOR_FUNCTION_TOKEN:
            switch (Current_Token.Exact_Id) {
                case X_TOKEN: index = 0; break;
                case Y_TOKEN: index = 1; break;
                case Z_TOKEN: index = 2; break;
                default: Report_Expected("x, y, or z");
            }
            break;
        case COLOUR_KEYWORD_TOKEN:
            switch (Current_Token.Exact_Id) {
                case RED_TOKEN: index = 0; break;
                case GREEN_TOKEN: index = 1; break;
                case BLUE_TOKEN: index = 2; break;
                case FILTER_TOKEN: index = 3; break;
                case TRANSMIT_TOKEN: index = 4; break;
                case GRAY_TOKEN: gray = true; break;
                default: Report_Expected("red, green, blue, filter, or transmit");
            }
            break;
        case U_TOKEN: index = 0; break;
        case V_TOKEN: index = 1; break;
        case T_TOKEN: index = 3; break;
        default: Report_Expected("x, y, z or color component");
    }
    if (gray) {
        // The grey needs red, green and blue: <1, 0.5, 0>.gray is 0.297 + 0.2945 = 0.5915, while a
        // two-term value is an error.
        if (terms < 3) Error("Bad operands for period operator.");
        const double g = GRAY_RED * value[0] + GRAY_GREEN * value[1] + GRAY_BLUE * value[2];
        Fill_Terms(value, COLOUR_TERMS, g);
    } else {
        // A term the value does not have is an error and not 0: <1, 2>.z asks for index 2 of two
        // terms.
        if (index >= terms) Error("Bad operands for period operator.");
        Fill_Terms(value, COLOUR_TERMS, value[index]);
    }
    terms = FLOAT_TERMS;
}

// Raises the count to that of a vector but does not lower it: where four or five terms are wanted,
// the vector counts as that many, with zeros in the rest.
void Set_Vector_Operand(Vector_5D& value, int& terms, const Vector& v) {
    Clear_Terms(value);
    value[0] = v.x;
    value[1] = v.y;
    value[2] = v.z;
    if (terms < VECTOR_TERMS) terms = VECTOR_TERMS;
}

// The operand of a factor, without member access.
void Parse_Operand(Vector_5D& value, int& terms) {
    // Skips any number of leading plus signs, which have no effect on the value.
    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class != PLUS_TOKEN) break;
    }
    switch (Current_Token.Token_Class) {
        // A number fills as many terms as the caller asked for and leaves the count alone. So 2
        // read by Parse_Vector is <2, 2, 2>, and read by Parse_Float it is a single term.
        case FLOAT_FUNCTION_TOKEN:
            if (Current_Token.Exact_Id == FLOAT_CONSTANT_TOKEN)
                Fill_Terms(value, terms, Current_Token.Value);
            else if (Current_Token.Exact_Id == FLOAT_IDENTIFIER_TOKEN)
                Fill_Terms(value, terms, *static_cast<const double*>(Current_Token.Data));
            else
                Fill_Terms(value, terms, Parse_Float_Builtin(Current_Token.Exact_Id));
            return;
        case VECTOR_FUNCTION_TOKEN:
            if (Current_Token.Exact_Id == VECTOR_IDENTIFIER_TOKEN)
                Set_Vector_Operand(value, terms, *static_cast<const Vector*>(Current_Token.Data));
            else
                Set_Vector_Operand(value, terms, Parse_Vector_Builtin(Current_Token.Exact_Id));
            return;
        case COLOUR_IDENTIFIER_TOKEN: {
            const Colour& c = *static_cast<const Colour*>(Current_Token.Data);
            for (int i = 0; i < COLOUR_TERMS; i++) value[i] = c[i];
            terms = COLOUR_TERMS;
            return;
        }
        case UV_VECTOR_IDENTIFIER_TOKEN: {
            const UV_Vector& uv = *static_cast<const UV_Vector*>(Current_Token.Data);
            Clear_Terms(value);
            value[0] = uv.u;
            value[1] = uv.v;
            terms = UV_TERMS;
            return;
        }
        case VECTOR_4D_IDENTIFIER_TOKEN: {
            const Vector_4D& v = *static_cast<const Vector_4D*>(Current_Token.Data);
            Clear_Terms(value);
            for (int i = 0; i < 4; i++) value[i] = v[i];
            terms = VECTOR_4D_TERMS;
            return;
        }
        // As operands, u and v are the unit vectors <1, 0> and <0, 1>, as t is <0, 0, 0, 1>; after
        // a period the same tokens name a term instead.
        case U_TOKEN:
        case V_TOKEN:
            Clear_Terms(value);
            value[Current_Token.Token_Class == U_TOKEN ? 0 : 1] = 1.0;
            terms = UV_TERMS;
            return;
        case T_TOKEN:
            Clear_Terms(value);
            value[3] = 1.0;
            terms = VECTOR_4D_TERMS;
            return;
        // Passes the wanted count inward, so a number in parentheses spreads over the terms just
        // as a bare one does.
        case LEFT_PAREN_TOKEN:
            Parse_Expression(value, terms);
            Expect_Right_Paren();
            return;
        case LEFT_ANGLE_TOKEN:
            Parse_Vector_Literal(value, terms);
            return;
        // The sign applies to a whole factor with its member access, and binds tighter than the
        // binary operators: -v.x is -(v.x), and -a * b is (-a) * b.
        case DASH_TOKEN:
            Parse_Factor(value, terms);
            for (double& term : value.term) term = -term;
            return;
        case EXCLAMATION_TOKEN:
            Parse_Factor(value, terms);
            // Works term by term: !<0, 2, 0> has the terms 1, 0, 1.
            for (double& term : value.term) term = Is_True(term) ? 0.0 : 1.0;
            return;
        case FUNCTION_IDENTIFIER_TOKEN:
            Parse_Function_Call(value, terms, false);
            return;
        case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
            Parse_Function_Call(value, terms, true);
            return;
        case SPLINE_IDENTIFIER_TOKEN:
            Parse_Spline_Call(value, terms);
            return;
        default:
            Report_Expected("numeric expression");
    }
}

// The values start at 0 and must stay non-negative, since Operator_Of returns -1 for a token that
// is no operator of its level.
enum Binary_Operator { OP_ADD, OP_SUBTRACT, OP_MULTIPLY, OP_DIVIDE, OP_EQUAL, OP_NOT_EQUAL, OP_LESS,
                       OP_GREATER, OP_LESS_EQUAL, OP_GREATER_EQUAL, OP_AND, OP_OR };

// Combines one pair of terms; Parse_Chain calls it for each term in turn, so comparisons of
// vectors give a vector of ones and zeros.
double Apply(Binary_Operator op, double a, double b) {
    switch (op) {
        case OP_ADD: return a + b;
        case OP_SUBTRACT: return a - b;
        case OP_MULTIPLY: return a * b;
        case OP_DIVIDE:
            // Division by zero warns and goes on with positive infinity, whatever the sign of the
            // dividend.
            if (b == 0.0) {
                Warning(0, "Divide by zero.");
                return HUGE_VAL;
            }
            return a / b;
        case OP_EQUAL: return std::fabs(a - b) <= TRUTH_EPSILON;
        case OP_NOT_EQUAL: return std::fabs(a - b) > TRUTH_EPSILON;
        case OP_LESS: return a < b;
        case OP_GREATER: return a > b;
        // The direct test for equality matters for two equal infinities, such as two divisions by
        // zero: their difference is NaN, which fails the tolerance test.
        case OP_LESS_EQUAL: return a < b || a == b || std::fabs(a - b) <= TRUTH_EPSILON;
        case OP_GREATER_EQUAL: return a > b || a == b || std::fabs(a - b) <= TRUTH_EPSILON;
        // Both operands have already been read and evaluated, so a false left side does not keep a
        // rand or seed call on the right from running.
        case OP_AND: return Is_True(a) && Is_True(b);
        case OP_OR: return Is_True(a) || Is_True(b);
    }
    return 0.0;
}

// The operator of the current token at one precedence level, or -1.
int Operator_Of(int level) {
    const int t = Current_Token.Token_Class;
    switch (level) {
        case 0:
            // Both share one level and group from the left, with no precedence between them: 1 | 0
            // & 0 is (1 | 0) & 0, which is 0.
            return t == AMPERSAND_TOKEN ? OP_AND : t == BAR_TOKEN ? OP_OR : -1;
        case 1:
            switch (t) {
                case EQUALS_TOKEN: return OP_EQUAL;
                case NOT_EQUAL_TOKEN: return OP_NOT_EQUAL;
                case LEFT_ANGLE_TOKEN: return OP_LESS;
                case RIGHT_ANGLE_TOKEN: return OP_GREATER;
                case LESS_EQUAL_TOKEN: return OP_LESS_EQUAL;
                case GREATER_EQUAL_TOKEN: return OP_GREATER_EQUAL;
                default: return -1;
            }
        case 2:
            return t == PLUS_TOKEN ? OP_ADD : t == DASH_TOKEN ? OP_SUBTRACT : -1;
        default:
            return t == STAR_TOKEN ? OP_MULTIPLY : t == SLASH_TOKEN ? OP_DIVIDE : -1;
    }
}

// A left-to-right chain of operands of the next level joined by the
// operators of this level. Compiled into each level, so that the products
// and sums of a comparison are one function and a factor's operand takes
// no call per level.
template <int level, void (*operand)(Vector_5D&, int&)>
__attribute__((always_inline)) inline void Parse_Chain(Vector_5D& value, int& terms) {
    operand(value, terms);
    for (;;) {
        Read_Token();
        const int op = Operator_Of(level);
        // Exactly one token is given back, which lets the level above test the same token against
        // its own operators.
        if (op < 0) {
            Push_Back_Token();
            return;
        }
        Vector_5D right;
        // The right side is asked for as many terms as the left has, so in <1, 2, 3> * 2 the 2 is
        // read as <2, 2, 2>.
        int right_terms = terms;
        operand(right, right_terms);
        const int common = terms > right_terms ? terms : right_terms;
        // Brings both sides to the longer count: in 2 * <1, 2, 3> the left side, read as one term,
        // becomes <2, 2, 2>. The result goes back into value, so a chain groups from the left: 8 -
        // 3 - 2 is 3.
        Promote_Terms(value, terms, common);
        Promote_Terms(right, right_terms, common);
        for (int i = 0; i < common; i++) value[i] = Apply(static_cast<Binary_Operator>(op), value[i], right[i]);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Precedence levels

void Promote_Terms(Vector_5D& value, int& terms, int new_terms) {
    if (new_terms <= terms) return;
    // A single number spreads over the new terms, while a longer value is padded with zeros: 2
    // becomes <2, 2, 2>, but <1, 2> becomes <1, 2, 0>.
    const double fill = terms == 1 ? value[0] : 0.0;
    for (int i = terms; i < new_terms; i++) value[i] = fill;
    terms = new_terms;
}

// Reads the full expression with an optional conditional. On entry terms is the least count the
// caller wants; on return it may be higher, and callers that need a limit check it themselves.
void Parse_Expression(Vector_5D& value, int& terms) {
    Parse_Nesting_Guard guard;
    const int expected = terms;
    // Terms beyond the result's count read as 0 (a spline entry keeps all five).
    Vector_5D result{};
    // Starts from one term and not from the wanted count, because the value may turn out to be a
    // condition, which has to be a float even where a vector is wanted. The promotion at the end
    // makes up the difference.
    int result_terms = FLOAT_TERMS;
    Parse_Chain<0, Parse_Comparison>(result, result_terms);
    Read_Token();
    if (Current_Token.Token_Class == QUESTION_TOKEN) {
        if (result_terms != FLOAT_TERMS) Error("Conditional must evaluate to a float.");
        const bool condition = Is_True(result[0]);
        Vector_5D if_true{}, if_false{};
        // Both branches are read with the wanted count, and both are evaluated, so calls with side
        // effects run in each. The third operand is a full expression, so conditionals chain to
        // the right.
        int true_terms = expected, false_terms = expected;
        Parse_Expression(if_true, true_terms);
        Expect_Token(COLON_TOKEN);
        Parse_Expression(if_false, false_terms);
        result = condition ? if_true : if_false;
        // The count follows the branch chosen; the two branches need not have the same number of
        // terms.
        result_terms = condition ? true_terms : false_terms;
    } else {
        Push_Back_Token();
    }
    Promote_Terms(result, result_terms, expected);
    value = result;
    terms = result_terms;
}

namespace {

// Gives the product chain the signature that Parse_Chain needs for an operand, so that the sum
// level can take it as a template argument and have it inlined.
__attribute__((always_inline)) inline void Parse_Product_Levels(Vector_5D& value, int& terms) {
    Parse_Chain<3, Parse_Factor>(value, terms);
}

__attribute__((always_inline)) inline void Parse_Sum_Levels(Vector_5D& value, int& terms) {
    Parse_Chain<2, Parse_Product_Levels>(value, terms);
}

}  // namespace

// Comparisons chain from the left on their 1 or 0 results: 3 > 2 > 1 is 1 > 1, which is 0.
void Parse_Comparison(Vector_5D& value, int& terms) { Parse_Chain<1, Parse_Sum_Levels>(value, terms); }

void Parse_Sum(Vector_5D& value, int& terms) { Parse_Sum_Levels(value, terms); }

void Parse_Product(Vector_5D& value, int& terms) { Parse_Product_Levels(value, terms); }

// Reads one operand and at most one member access after it. The unary operators come back here for
// their operand, so the member is applied before the sign.
void Parse_Factor(Vector_5D& value, int& terms) {
    Parse_Nesting_Guard guard;
    const int16_t saved_directives = Directives_Enabled;
    // Macros are called in factors, except inside a directive's operand.
    Directives_Enabled = Directive_Operand_Depth > 0 ? 0 : 1;
    Parse_Operand(value, terms);
    // The look-ahead for a member reads as the caller does: a declaration
    // reading its value with directives off must not run the directive that
    // follows before its value is stored.
    Directives_Enabled = saved_directives;
    Read_Token();
    if (Current_Token.Token_Class == PERIOD_TOKEN) {
        Directives_Enabled = Directive_Operand_Depth > 0 ? 0 : 1;
        Parse_Member(value, terms);
        Directives_Enabled = saved_directives;
    } else {
        Push_Back_Token();
    }
}

// Returns true with the parenthesis consumed, or false for a permitted bare reference with the
// following token put back. Otherwise the token is reported, and the function relies on that
// report not returning.
bool Expect_Open_Paren() {
    Read_Token();
    if (Current_Token.Token_Class == LEFT_PAREN_TOKEN) return true;
    if (Bare_Reference_Permitted) {
        Push_Back_Token();
        Bare_Reference_Found = 1;
        return false;
    }
    Report_Expected_Token(LEFT_PAREN_TOKEN);
}

// Lists the tokens that can begin a number. Parse_Spline uses this narrower test to tell whether
// another entry follows.
bool Is_Float_Start(int token_class) {
    switch (token_class) {
        case FLOAT_FUNCTION_TOKEN: case DASH_TOKEN: case EXCLAMATION_TOKEN: case LEFT_PAREN_TOKEN:
        case PLUS_TOKEN: case FUNCTION_IDENTIFIER_TOKEN:
            return true;
        default:
            return false;
    }
}

// Callers use it on a token they have only looked at. It must agree with what Parse_Operand
// accepts: a kind of operand added there but not here would end vector literals and optional
// values too early.
bool Is_Expression_Start(int token_class) {
    switch (token_class) {
        case VECTOR_FUNCTION_TOKEN: case COLOUR_KEYWORD_TOKEN: case COLOUR_TOKEN: case COLOUR_IDENTIFIER_TOKEN:
        case LEFT_ANGLE_TOKEN: case U_TOKEN: case V_TOKEN: case UV_VECTOR_IDENTIFIER_TOKEN:
        case VECTOR_4D_IDENTIFIER_TOKEN: case VECTOR_FUNCTION_IDENTIFIER_TOKEN: case SPLINE_IDENTIFIER_TOKEN:
            return true;
        default:
            return Is_Float_Start(token_class);
    }
}

// ---------------------------------------------------------------------------
// Entry points

double Parse_Float() {
    Bare_Reference_Scope scope(0);
    Vector_5D value;
    int terms = FLOAT_TERMS;
    Parse_Entry_Level(value, terms);
    if (terms > FLOAT_TERMS) Error("Float expected but vector or color expression found.");
    return value[0];
}

Vector Parse_Vector() {
    Bare_Reference_Scope scope(0);
    Vector_5D value;
    Clear_Terms(value);
    int terms = VECTOR_TERMS;
    Parse_Entry_Level(value, terms);
    if (terms > VECTOR_TERMS) Error("Vector expected but color expression found.");
    // One term can come back although three were asked for, after a member access for instance:
    // v.y is then used for all three axes.
    if (terms == FLOAT_TERMS) return {value[0], value[0], value[0]};
    // A two-term value gets a third term of 0: <1, 2> is read as <1, 2, 0>.
    if (terms == UV_TERMS) value[2] = 0.0;
    return {value[0], value[1], value[2]};
}

UV_Vector Parse_UV_Vector() {
    Bare_Reference_Scope scope(0);
    Vector_5D value;
    Clear_Terms(value);
    int terms = UV_TERMS;
    Parse_Entry_Level(value, terms);
    if (terms > UV_TERMS) Error("UV_Vector expected but vector or color expression found.");
    // A single number serves for both terms, as in Parse_Vector.
    if (terms == FLOAT_TERMS) value[1] = value[0];
    return {value[0], value[1]};
}

Vector_4D Parse_Vector4() {
    Bare_Reference_Scope scope(0);
    Vector_5D value;
    Clear_Terms(value);
    int terms = VECTOR_4D_TERMS;
    Parse_Entry_Level(value, terms);
    if (terms > VECTOR_4D_TERMS) Error("Vector expected but color expression found.");
    // Shorter values are completed by the usual rule: a single number spreads, and <1, 2, 3> gets
    // 0 as its fourth term.
    Promote_Terms(value, terms, VECTOR_4D_TERMS);
    return {value[0], value[1], value[2], value[3]};
}

// Returns the number of terms found, without a limit. It asks for one term, so a plain number
// comes back as 1 and is not spread; the caller can tell a float from a vector or colour by the
// count.
int Parse_Any_Vector(Vector_5D& value, bool permit_bare_reference, bool* found_bare_reference) {
    Bare_Reference_Scope scope(permit_bare_reference ? 1 : 0);
    Bare_Reference_Found = 0;
    Clear_Terms(value);
    int terms = FLOAT_TERMS;
    Parse_Entry_Level(value, terms);
    if (found_bare_reference != nullptr) *found_bare_reference = Bare_Reference_Found != 0;
    return terms;
}

// Calls Parse_Expression rather than the entry level, since the closing parenthesis marks the end:
// comparisons and conditionals can be written directly, as in abs(a > b ? a : b), in old scenes
// too.
double Parse_Float_In_Parens() {
    Bare_Reference_Scope scope(0);
    Expect_Left_Paren();
    Vector_5D value;
    int terms = FLOAT_TERMS;
    Parse_Expression(value, terms);
    if (terms > FLOAT_TERMS) Error("Float expected but vector or color expression found.");
    Expect_Right_Paren();
    return value[0];
}

Vector Parse_Vector_In_Parens() {
    Expect_Left_Paren();
    const Vector v = Parse_Vector();
    Expect_Right_Paren();
    return v;
}

void Parse_Two_Vectors_In_Parens(Vector& first, Vector& second) {
    Expect_Left_Paren();
    first = Parse_Vector();
    Skip_Optional_Comma();
    second = Parse_Vector();
    Expect_Right_Paren();
}

void Parse_Two_Floats_In_Parens(double& first, double& second) {
    Expect_Left_Paren();
    first = Parse_Float();
    Skip_Optional_Comma();
    second = Parse_Float();
    Expect_Right_Paren();
}

// A zero factor would flatten the object and leave the scaling without an inverse, so it is
// replaced with a warning: <2, 0, 1> becomes <2, 1, 1>.
Vector Parse_Scale_Vector() {
    Vector v = Parse_Vector();
    static const char* const axis_names[3] = {"X", "Y", "Z"};
    for (int axis = 0; axis < 3; axis++)
        if (v[axis] == 0.0) {
            Warning(0, "Illegal Value: Scale %s by 0.0. Changed to 1.0.", axis_names[axis]);
            v[axis] = 1.0;
        }
    return v;
}

// Looks at the next token and puts it back before deciding. A vector in this place counts as
// present and is then an error in Parse_Float, not silently left for the caller.
double Optional_Float(double default_value) {
    Read_Token();
    const bool present = Is_Expression_Start(Current_Token.Token_Class);
    Push_Back_Token();
    return present ? Parse_Float() : default_value;
}

// Returns 1 when a vector was read. On 0 the argument is untouched, so the caller can preset its
// default there.
int Optional_Vector(Vector& vector) {
    Read_Token();
    const bool present = Is_Expression_Start(Current_Token.Token_Class);
    Push_Back_Token();
    if (!present) return 0;
    vector = Parse_Vector();
    return 1;
}

// Accepts a literal number with its sign and no identifiers, operators or calls. Plus signs may
// come before the minus but not after it: + - 3 is -3, while - + 3 is an error.
double Parse_Signed_Constant() {
    do Read_Token();
    while (Current_Token.Token_Class == PLUS_TOKEN);
    double sign = 1.0;
    if (Current_Token.Token_Class == DASH_TOKEN) {
        sign = -1.0;
        Read_Token();
    }
    if (Current_Token.Token_Class != FLOAT_FUNCTION_TOKEN || Current_Token.Exact_Id != FLOAT_CONSTANT_TOKEN)
        Report_Expected_Token(FLOAT_CONSTANT_TOKEN);
    return sign * Current_Token.Value;
}

// Reads an optional spline to start from, optional kinds, then pairs of a position and a value.
// The result belongs to the caller.
Spline* Parse_Spline() {
    Bare_Reference_Scope scope(0);
    // Owns the spline while its entries are read and gives it up at the release on return.
    std::unique_ptr<Spline, void (*)(Spline*)> spline(nullptr, Destroy_Spline);
    Read_Token();
    if (Current_Token.Token_Class == SPLINE_IDENTIFIER_TOKEN)
        spline.reset(Copy_Spline(static_cast<const Spline*>(Current_Token.Data)));
    else
        Push_Back_Token();
    int kind = spline != nullptr ? spline->Type : SPLINE_LINEAR;
    // Several kind keywords may follow each other and the last one wins. With none, a copied
    // spline keeps its own kind and a new one is linear. The loop stops at 0, so no kind may have
    // that value.
    for (Read_Token(); int named = Spline_Kind_Of_Keyword(Current_Token.Token_Class); Read_Token()) kind = named;
    Push_Back_Token();
    if (spline == nullptr) spline.reset(Create_Spline(kind));
    spline->Type = kind;
    for (;;) {
        Read_Token();
        Push_Back_Token();
        if (!Is_Float_Start(Current_Token.Token_Class)) break;
        const double t = Parse_Float();
        Skip_Optional_Comma();
        Vector_5D entry;
        Clear_Terms(entry);
        // Entries have at least two terms, so a plain 3 is stored as <3, 3>.
        int terms = UV_TERMS;
        Parse_Expression(entry, terms);
        Skip_Optional_Comma();
        // The count of the spline is that of its longest entry; shorter entries hold zeros in the
        // further terms, as their vector was cleared first.
        if (terms > spline->Terms) spline->Terms = terms;
        Add_Spline_Entry(spline.get(), t, entry.term);
    }
    // A copied spline already has its entries, so it may be declared again with nothing but a new
    // kind.
    if (spline->Number_Of_Entries == 0) Error("Spline must have at least one entry.");
    return spline.release();
}

// ---------------------------------------------------------------------------
// Random streams

void Init_Random_Generators() { Number_Of_Random_Generators = 0; }

// Resets the pointer along with the count, so that a second call does nothing and a later seed
// starts a new table instead of reallocating freed memory.
void Destroy_Random_Generators() {
    if (Random_Generators != nullptr) VYR_FREE(Random_Generators);
    Random_Generators = nullptr;
    Number_Of_Random_Generators = 0;
}
