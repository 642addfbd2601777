// The message classes over the records of the message system; every failure
// leaves as the thrown int result code.
#include "shell/vyrms_classes.h"

#include <climits>
#include <cstring>

namespace {

// Throws for every code but 0, the positive ones too: VYRMS_LOCKED leaves as 2 just as
// VYRMS_WRONG_TYPE leaves as -19. Code that has to clean up first keeps the result in a local and
// calls this last.
void Throw_On_Failure(int32_t result) {
    if (result != VYRMS_SUCCESS) throw static_cast<int>(result);
}

// Forgets the data pointer without freeing it, so use it only on a record that is uninitialised or
// whose data now has another owner.
void Make_Empty(VYRMSAttr* record) {
    record->type = VYRMS_TYPE_NULL;
    record->size = 0;
    record->data = nullptr;
}

// The deleting function of each wrapper kind. An object wrapper may hold a
// record of another kind (a value fetched into it, a decoded locked object):
// what the object function refuses is deleted as what it is.
void Delete_Object_Record(VYRMSObject* record) {
    // A CSTR record, for example, is refused with -19 and a locked object with 2; either way the
    // generic delete then takes it by its own type.
    if (VYRMSObject_Delete(record) != VYRMS_SUCCESS) VYRMSAttr_Delete(record);
}

}  // namespace

// ---------------------------------------------------------------------------
// VYRMS_Container

VYRMS_Container::VYRMS_Container() { Make_Empty(&record_); }

// Gives up ownership. It follows a successful move of the record into a list, an object or a send;
// without it the destructor would delete data that now belongs elsewhere.
void VYRMS_Container::Release() { Make_Empty(&record_); }

// ---------------------------------------------------------------------------
// VYRMS_Attribute

void VYRMS_Attribute::Set_Value(VYRMSType type, const void* data, int32_t size) {
    VYRMSAttr_New(&record_);
    int32_t result = VYRMSAttr_Set(&record_, type, data, size);
    if (result != VYRMS_SUCCESS) {
        // When a constructor calls this, a throw means the destructor of VYRMS_Attribute never
        // runs, so the record has to be cleaned up here.
        VYRMSAttr_Delete(&record_);
        Throw_On_Failure(result);
    }
}

VYRMS_Attribute::VYRMS_Attribute(const char* text) {
    // Must come before strlen, which may not be given a null pointer.
    if (!text) Throw_On_Failure(VYRMS_BAD_ARGUMENT);
    size_t length = std::strlen(text);
    // The NUL is counted in an int32_t size, so 2147483646 characters is the longest text
    // accepted; one more would overflow the addition below.
    if (length >= static_cast<size_t>(INT32_MAX)) Throw_On_Failure(VYRMS_BAD_ARGUMENT);
    // The stored size includes the NUL: "abc" becomes a CSTR of 4 bytes.
    Set_Value(VYRMS_TYPE_CSTR, text, static_cast<int32_t>(length) + 1);
}

VYRMS_Attribute::VYRMS_Attribute(int32_t value) {
    Set_Value(VYRMS_TYPE_INT4, &value, sizeof value);
}

VYRMS_Attribute::VYRMS_Attribute(int64_t value) {
    Set_Value(VYRMS_TYPE_INT8, &value, sizeof value);
}

VYRMS_Attribute::VYRMS_Attribute(float value) {
    Set_Value(VYRMS_TYPE_FLT4, &value, sizeof value);
}

VYRMS_Attribute::VYRMS_Attribute(bool value) {
    // True is stored as the single byte 0xFF, not 1. Readers should test for non-zero, as
    // VYRMSObject_GetBool does.
    unsigned char byte = value ? 0xFF : 0x00;
    Set_Value(VYRMS_TYPE_BOOL, &byte, 1);
}

// VYRMSAddress is the same C++ type as VYRMSType, so an address passed here also selects this
// constructor and is stored as TYPE, not ADDR.
VYRMS_Attribute::VYRMS_Attribute(VYRMSType code) {
    Set_Value(VYRMS_TYPE_TYPE, &code, sizeof code);
}

// Adopts the record without copying its data. The wrapper will delete that data, so the caller
// must not.
VYRMS_Attribute::VYRMS_Attribute(const VYRMSAttr& record) { record_ = record; }

// Makes a deep copy, so both wrappers can be deleted independently. The base constructor has
// already emptied record_ when the copy is written into it.
VYRMS_Attribute::VYRMS_Attribute(const VYRMS_Attribute& other) : VYRMS_Container() {
    Throw_On_Failure(VYRMSAttr_Copy(&other.record_, &record_));
}

// The result is ignored because a destructor must not throw.
VYRMS_Attribute::~VYRMS_Attribute() { VYRMSAttr_Delete(&record_); }

VYRMS_Attribute& VYRMS_Attribute::operator=(const VYRMS_Attribute& other) {
    // Without this test, self-assignment would delete the value it is about to copy.
    if (this == &other) return *this;
    // The old value is deleted before the copy is tried, so a failed copy throws with the old
    // value already lost.
    Throw_On_Failure(VYRMSAttr_Delete(&record_));
    Throw_On_Failure(VYRMSAttr_Copy(&other.record_, &record_));
    return *this;
}

void VYRMS_Attribute::Get(VYRMSType type, void* buffer, int32_t* size) const {
    Throw_On_Failure(VYRMSAttr_Get(&record_, type, buffer, size));
}

void VYRMS_Attribute::Set(VYRMSType type, const void* data, int32_t size) {
    Throw_On_Failure(VYRMSAttr_Set(&record_, type, data, size));
}

// ---------------------------------------------------------------------------
// VYRMS_List

VYRMS_List::VYRMS_List() { Throw_On_Failure(VYRMSAttrList_New(&record_)); }

// Takes ownership of the list and its items, with no copy made.
VYRMS_List::VYRMS_List(const VYRMSAttrList& record) { record_ = record; }

VYRMS_List::VYRMS_List(const VYRMS_List& other) : VYRMS_Container() {
    Throw_On_Failure(VYRMSAttrList_Copy(&other.record_, &record_));
}

VYRMS_List::~VYRMS_List() { VYRMSAttrList_Delete(&record_); }

VYRMS_List& VYRMS_List::operator=(const VYRMS_List& other) {
    if (this == &other) return *this;
    Throw_On_Failure(VYRMSAttrList_Delete(&record_));
    Throw_On_Failure(VYRMSAttrList_Copy(&other.record_, &record_));
    return *this;
}

// Moves the item into the list. Release runs only after success: if the append throws, the item
// still owns its data and its destructor frees it.
void VYRMS_List::Append_Record(VYRMS_Container& item) {
    Throw_On_Failure(VYRMSAttrList_Append(&record_, Record_Of(item)));
    item.Release();
}

void VYRMS_List::Append(VYRMS_Attribute& item) { Append_Record(item); }
void VYRMS_List::Append(VYRMS_List& item) { Append_Record(item); }
void VYRMS_List::Append(VYRMS_Object& item) { Append_Record(item); }

// Writes a deep copy over *out without freeing what was there, which is why the GetNth overloads
// delete the old content first. Items count from 1.
void VYRMS_List::Get_Record(int32_t index, VYRMSAttr* out) const {
    Throw_On_Failure(VYRMSAttrList_GetNth(&record_, index, out));
}

void VYRMS_List::GetNth(int32_t index, VYRMS_Attribute& out) const {
    VYRMSAttr_Delete(Record_Of(out));
    Get_Record(index, Record_Of(out));
}

void VYRMS_List::GetNth(int32_t index, VYRMS_List& out) const {
    // The target must be a different wrapper from this one, since its content is deleted before
    // record_ is read.
    VYRMSAttrList_Delete(Record_Of(out));
    Get_Record(index, Record_Of(out));
}

void VYRMS_List::GetNth(int32_t index, VYRMS_Object& out) const {
    // The target may hold something other than an object from an earlier fetch, so the deletion
    // with the fallback is used.
    Delete_Object_Record(Record_Of(out));
    Get_Record(index, Record_Of(out));
}

// Same ownership rule as Append_Record: the item is emptied only once the list has taken it.
void VYRMS_List::Set_Record(int32_t index, VYRMS_Container& item) {
    Throw_On_Failure(VYRMSAttrList_SetNth(&record_, index, Record_Of(item)));
    item.Release();
}

void VYRMS_List::SetNth(int32_t index, VYRMS_Attribute& item) { Set_Record(index, item); }
void VYRMS_List::SetNth(int32_t index, VYRMS_List& item) { Set_Record(index, item); }
void VYRMS_List::SetNth(int32_t index, VYRMS_Object& item) { Set_Record(index, item); }

void VYRMS_List::RemoveNth(int32_t index) {
    Throw_On_Failure(VYRMSAttrList_RemoveNth(&record_, index));
}

void VYRMS_List::Clear() { Throw_On_Failure(VYRMSAttrList_Clear(&record_)); }

// ---------------------------------------------------------------------------
// VYRMS_Object

VYRMS_Object::VYRMS_Object(VYRMSType object_class) {
    int32_t result = VYRMSObject_New(&record_, object_class);
    if (result != VYRMS_SUCCESS) {
        // The destructor of VYRMS_Object does not run when its constructor throws, so a partly
        // made record is deleted here.
        Delete_Object_Record(&record_);
        Throw_On_Failure(result);
    }
}

VYRMS_Object::VYRMS_Object(const VYRMSObject& record) { record_ = record; }

// Copies the record itself but shares its data, which this wrapper now owns; the caller must
// forget its own record. A null pointer gives an empty wrapper.
VYRMS_Object::VYRMS_Object(VYRMSObject* record) {
    if (record) record_ = *record;
}

VYRMS_Object::VYRMS_Object(const VYRMS_Object& other) : VYRMS_Container() {
    Throw_On_Failure(VYRMSObject_Copy(&other.record_, &record_));
}

VYRMS_Object::~VYRMS_Object() { Delete_Object_Record(&record_); }

VYRMS_Object& VYRMS_Object::operator=(const VYRMS_Object& other) {
    if (this == &other) return *this;
    // Unlike the destructor, this has no fallback: a locked target throws 2 and one holding a
    // non-object value throws -19, before anything is copied.
    Throw_On_Failure(VYRMSObject_Delete(&record_));
    Throw_On_Failure(VYRMSObject_Copy(&other.record_, &record_));
    return *this;
}

void VYRMS_Object::Get_Record(VYRMSType key, VYRMSAttr* out) const {
    Throw_On_Failure(VYRMSObject_Get(&record_, key, out));
}

void VYRMS_Object::Get(VYRMSType key, VYRMS_Attribute& out) const {
    VYRMSAttr_Delete(Record_Of(out));
    Get_Record(key, Record_Of(out));
}

void VYRMS_Object::Get(VYRMSType key, VYRMS_List& out) const {
    VYRMSAttrList_Delete(Record_Of(out));
    Get_Record(key, Record_Of(out));
}

void VYRMS_Object::Get(VYRMSType key, VYRMS_Object& out) const {
    // Deleted before the lookup, so the old content of out is gone even if the key is absent and
    // the call throws.
    Delete_Object_Record(Record_Of(out));
    Get_Record(key, Record_Of(out));
}

// Moves the value in under key. When the object is locked this throws 2 and the value keeps its
// data.
void VYRMS_Object::Set_Record(VYRMSType key, VYRMS_Container& value) {
    Throw_On_Failure(VYRMSObject_Set(&record_, Record_Of(value), key));
    value.Release();
}

void VYRMS_Object::Set(VYRMSType key, VYRMS_Attribute& value) { Set_Record(key, value); }
void VYRMS_Object::Set(VYRMSType key, VYRMS_List& value) { Set_Record(key, value); }
void VYRMS_Object::Set(VYRMSType key, VYRMS_Object& value) { Set_Record(key, value); }

void VYRMS_Object::Remove(VYRMSType key) { Throw_On_Failure(VYRMSObject_Remove(&record_, key)); }

bool VYRMS_Object::Exist(VYRMSType key) const {
    // Never throws for a result code: a locked object or a record of another kind also reads as
    // false, so false does not prove that the key is absent.
    return VYRMSObject_Exist(&record_, key) == VYRMS_SUCCESS;
}

void VYRMS_Object::Merge(const VYRMS_Object& source) {
    Throw_On_Failure(VYRMSObject_Merge(&source.record_, &record_));
}

// Hands out a bare record with no wrapper around it, so the caller has to delete it or pass it to
// something that adopts it.
VYRMSObject VYRMS_Object::Copy() const {
    VYRMSObject copy;
    Make_Empty(&copy);
    Throw_On_Failure(VYRMSObject_Copy(&record_, &copy));
    return copy;
}

void VYRMS_Object::SetString(VYRMSType key, const char* text) {
    Throw_On_Failure(VYRMSObject_SetString(&record_, key, text));
}

void VYRMS_Object::SetInt(VYRMSType key, int32_t value) {
    Throw_On_Failure(VYRMSObject_SetInt(&record_, key, value));
}

void VYRMS_Object::SetLong(VYRMSType key, int64_t value) {
    Throw_On_Failure(VYRMSObject_SetLong(&record_, key, value));
}

void VYRMS_Object::SetFloat(VYRMSType key, float value) {
    Throw_On_Failure(VYRMSObject_SetFloat(&record_, key, value));
}

void VYRMS_Object::SetBool(VYRMSType key, bool value) {
    Throw_On_Failure(VYRMSObject_SetBool(&record_, key, value));
}

void VYRMS_Object::SetType(VYRMSType key, VYRMSType value) {
    Throw_On_Failure(VYRMSObject_SetType(&record_, key, value));
}

// Counts the NUL, so the answer for "abc" is 4 and can serve directly as the capacity for
// GetString.
int32_t VYRMS_Object::GetStringLength(VYRMSType key) const {
    int32_t length = 0;
    Throw_On_Failure(VYRMSObject_GetStringLength(&record_, key, &length));
    return length;
}

// Returns the size reported by the lookup. On failure only the code is thrown and the local size
// is lost, so ask GetStringLength beforehand when the capacity is in doubt.
int32_t VYRMS_Object::GetString(VYRMSType key, char* buffer, int32_t capacity) const {
    int32_t size = capacity;
    Throw_On_Failure(VYRMSObject_GetString(&record_, key, buffer, &size));
    return size;
}

int32_t VYRMS_Object::GetInt(VYRMSType key) const {
    int32_t value = 0;
    Throw_On_Failure(VYRMSObject_GetInt(&record_, key, &value));
    return value;
}

int64_t VYRMS_Object::GetLong(VYRMSType key) const {
    int64_t value = 0;
    Throw_On_Failure(VYRMSObject_GetLong(&record_, key, &value));
    return value;
}

float VYRMS_Object::GetFloat(VYRMSType key) const {
    float value = 0.0f;
    Throw_On_Failure(VYRMSObject_GetFloat(&record_, key, &value));
    return value;
}

bool VYRMS_Object::GetBool(VYRMSType key) const {
    int32_t value = 0;
    Throw_On_Failure(VYRMSObject_GetBool(&record_, key, &value));
    return value != 0;
}

VYRMSType VYRMS_Object::GetType(VYRMSType key) const {
    VYRMSType value = VYRMS_TYPE_NULL;
    Throw_On_Failure(VYRMSObject_GetType(&record_, key, &value));
    return value;
}

// The header is always 16 bytes: the caller provides at least that many.
int VYRMS_Object::ReadHeader(const unsigned char** position, int32_t* body_length) const {
    // The stream methods answer 1 or 0 rather than throwing result codes. The length is zeroed
    // early so that later refusals report 0.
    if (!body_length) return 0;
    *body_length = 0;
    if (!position || !*position) return 0;
    // Works on a local cursor, so a refused header leaves the caller's position where it was.
    const unsigned char* cursor = *position;
    int32_t remaining = VYRMS_HEADER_SIZE;
    int32_t version = 0, body = 0;
    bool magic_matches = std::memcmp(cursor, VYRMS_MAGIC, 8) == 0;
    cursor += 8;
    remaining -= 8;
    int32_t used = 8 + VYRMSStream_ReadInt32(&version, &cursor, &remaining) +
                   VYRMSStream_ReadInt32(&body, &cursor, &remaining);
    // The 8 magic bytes plus 4 for each number must give 16. A zero body length is refused because
    // an encoded record always takes some bytes.
    if (!magic_matches || version != VYRMS_FORMAT_VERSION || body == 0 ||
        used != VYRMS_HEADER_SIZE || remaining != 0)
        return 0;
    *body_length = body;
    *position = cursor;
    return 1;
}

int VYRMS_Object::WriteHeader(unsigned char** position, int32_t* body_length) const {
    if (!body_length) return 0;
    *body_length = 0;
    if (!position || !*position) return 0;
    // Measures the record as it is now. Changing it between WriteHeader and Write would make the
    // announced length wrong.
    int32_t body = VYRMSStream_AttrSize(&record_);
    if (body == 0) return 0;
    unsigned char* cursor = *position;
    int32_t remaining = VYRMS_HEADER_SIZE;
    std::memcpy(cursor, VYRMS_MAGIC, 8);
    cursor += 8;
    remaining -= 8;
    int32_t used = 8 + VYRMSStream_WriteInt32(VYRMS_FORMAT_VERSION, &cursor, &remaining) +
                   VYRMSStream_WriteInt32(body, &cursor, &remaining);
    if (used != VYRMS_HEADER_SIZE) return 0;
    *body_length = body;
    *position = cursor;
    return 1;
}

int VYRMS_Object::Write(unsigned char** position, int32_t length) const {
    if (!position || !*position || length <= 0) return 0;
    int32_t remaining = length;
    // The length is an exact size, not a capacity: a 40-byte encoding given 48 answers 0, although
    // *position has already moved by 40. Pass the body length that WriteHeader returned.
    return VYRMSStream_WriteAttr(&record_, position, &remaining) == length ? 1 : 0;
}

// Only an object that uses exactly the given length is accepted; anything
// else leaves this wrapper empty.
int VYRMS_Object::Read(const unsigned char** position, int32_t length) {
    // Refused before anything is deleted, so the wrapper keeps its current content.
    if (!position || !*position || length <= 0) return 0;
    // A locked object, or a record that is no object, cannot be deleted this way; it is then kept
    // and nothing is decoded.
    if (VYRMSObject_Delete(&record_) != VYRMS_SUCCESS) return 0;
    // The decoder needs an attribute that holds no data.
    Make_Empty(&record_);
    int32_t remaining = length;
    int32_t used = VYRMSStream_ReadAttr(&record_, position, &remaining);
    if (used == 0) return 0;
    // With length 48, an object that ends after 40 bytes is refused, and so is a decoded LOCK. The
    // position has moved past the decoded bytes by then.
    if (used != length ||
        (record_.type != VYRMS_TYPE_OBJE && record_.type != VYRMS_TYPE_RESU)) {
        // The decoded record may be of any type, which the object delete would refuse.
        VYRMSAttr_Delete(&record_);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// VYRMS_Message

VYRMS_Message::VYRMS_Message(VYRMSType object_class, VYRMSType message_class,
                             VYRMSType identifier)
    : VYRMS_Object(object_class) {
    // If this throws, the base object is already complete and its destructor frees the record, so
    // no cleanup is needed here. The destination starts as the null address and has to be set
    // before sending.
    Throw_On_Failure(VYRMSMessage_Setup(&record_, message_class, identifier));
}

VYRMS_Message::VYRMS_Message(const VYRMSObject& record) : VYRMS_Object(record) {}

VYRMS_Message::VYRMS_Message(VYRMSObject* record) : VYRMS_Object(record) {}

// Deep-copies any object without checking for header keys; if they are absent, the getters below
// throw.
VYRMS_Message::VYRMS_Message(const VYRMS_Object& source) : VYRMS_Object(source) {}

VYRMS_Message::VYRMS_Message(const VYRMS_Message& other) : VYRMS_Object(other) {}

VYRMS_Message& VYRMS_Message::operator=(const VYRMS_Message& other) {
    // The base assignment does all the work, with its refusal of locked targets.
    VYRMS_Object::operator=(other);
    return *this;
}

VYRMSType VYRMS_Message::GetClass() const {
    VYRMSType value = VYRMS_TYPE_NULL;
    Throw_On_Failure(VYRMSMessage_GetClass(&record_, &value));
    return value;
}

VYRMSType VYRMS_Message::GetIdentifier() const {
    VYRMSType value = VYRMS_TYPE_NULL;
    Throw_On_Failure(VYRMSMessage_GetIdentifier(&record_, &value));
    return value;
}

VYRMSAddress VYRMS_Message::GetSource() const {
    VYRMSAddress value = VYRMS_NULL_ADDRESS;
    Throw_On_Failure(VYRMSMessage_GetSource(&record_, &value));
    return value;
}

VYRMSAddress VYRMS_Message::GetDestination() const {
    VYRMSAddress value = VYRMS_NULL_ADDRESS;
    Throw_On_Failure(VYRMSMessage_GetDestination(&record_, &value));
    return value;
}

void VYRMS_Message::SetDestination(VYRMSAddress address) {
    Throw_On_Failure(VYRMSMessage_SetDestination(&record_, address));
}

void VYRMS_SendAndClear(VYRMSContext* context, VYRMS_Message& message, VYRMS_Message* reply,
                        int32_t mode) {
    // A null reply wrapper is passed on as a null record. On a throw the message is not released:
    // it holds what the send left, an object without keys or, if locked, its full content.
    Throw_On_Failure(VYRMS_Send_Message(context, &*message, reply ? &**reply : nullptr, mode));
    // The send has consumed the content, so the wrapper is reset to an empty record and needs a
    // new object before it is used again.
    message.Release();
}
