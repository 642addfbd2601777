// The message classes: wrappers that each own one message-system record,
// forward every operation to the record functions of vyrms and throw every
// non-zero result code as an int exception.
#pragma once
#include "shell/vyrms.h"

// Holds one record, empty after construction. Storing a wrapper's value into
// a list or object moves the record there and leaves the wrapper empty; a
// wrapper built from a record takes that record over.
class VYRMS_Container {
public:
    VYRMS_Container();
    virtual ~VYRMS_Container() {}

    VYRMSType GetTypeCode() const { return record_.type; }
    int32_t GetSize() const { return record_.size; }
    bool IsEmpty() const { return record_.type == VYRMS_TYPE_NULL; }
    // Forgets the record without freeing it (its payload has moved elsewhere).
    void Release();

protected:
    VYRMS_Container(const VYRMS_Container&) : VYRMS_Container() {}
    VYRMS_Container& operator=(const VYRMS_Container&) { return *this; }
    static VYRMSAttr* Record_Of(const VYRMS_Container& container) { return &container.record_; }

    // Reading an object marks it for the time of the call, so even the
    // reading operations change the record for a moment.
    mutable VYRMSAttr record_;
};

// A scalar value: text, integer, long, float, bool or four-character code.
class VYRMS_Attribute : public VYRMS_Container {
public:
    VYRMS_Attribute() {}
    explicit VYRMS_Attribute(const char* text);
    explicit VYRMS_Attribute(int32_t value);
    explicit VYRMS_Attribute(int64_t value);
    explicit VYRMS_Attribute(float value);
    explicit VYRMS_Attribute(bool value);
    explicit VYRMS_Attribute(VYRMSType code);
    // Takes the record over unchanged; the caller forgets it.
    explicit VYRMS_Attribute(const VYRMSAttr& record);
    VYRMS_Attribute(const VYRMS_Attribute& other);
    ~VYRMS_Attribute() override;
    VYRMS_Attribute& operator=(const VYRMS_Attribute& other);

    // size: in the capacity, out the bytes copied.
    void Get(VYRMSType type, void* buffer, int32_t* size) const;
    // Only on an empty attribute.
    void Set(VYRMSType type, const void* data, int32_t size);

private:
    void Set_Value(VYRMSType type, const void* data, int32_t size);
};

class VYRMS_Object;

// A list of attributes, lists and objects, numbered from 1.
class VYRMS_List : public VYRMS_Container {
public:
    VYRMS_List();
    explicit VYRMS_List(const VYRMSAttrList& record);
    VYRMS_List(const VYRMS_List& other);
    ~VYRMS_List() override;
    VYRMS_List& operator=(const VYRMS_List& other);

    // On success the item is moved in and its wrapper left empty.
    void Append(VYRMS_Attribute& item);
    void Append(VYRMS_List& item);
    void Append(VYRMS_Object& item);
    // Replaces out's value with a deep copy of item index.
    void GetNth(int32_t index, VYRMS_Attribute& out) const;
    void GetNth(int32_t index, VYRMS_List& out) const;
    void GetNth(int32_t index, VYRMS_Object& out) const;
    void SetNth(int32_t index, VYRMS_Attribute& item);
    void SetNth(int32_t index, VYRMS_List& item);
    void SetNth(int32_t index, VYRMS_Object& item);
    void RemoveNth(int32_t index);
    // Afterwards the record is empty (not a list): a following append throws -19.
    void Clear();

private:
    void Append_Record(VYRMS_Container& item);
    void Get_Record(int32_t index, VYRMSAttr* out) const;
    void Set_Record(int32_t index, VYRMS_Container& item);
};

// An object: values under four-character keys, its class under OCLA.
class VYRMS_Object : public VYRMS_Container {
public:
    explicit VYRMS_Object(VYRMSType object_class);
    // Take the record over; a null pointer gives an empty record.
    explicit VYRMS_Object(const VYRMSObject& record);
    explicit VYRMS_Object(VYRMSObject* record);
    // Deep copy; needs the source's OCLA.
    VYRMS_Object(const VYRMS_Object& other);
    ~VYRMS_Object() override;
    VYRMS_Object& operator=(const VYRMS_Object& other);

    // Replace out's value with a deep copy of the key's value.
    void Get(VYRMSType key, VYRMS_Attribute& out) const;
    void Get(VYRMSType key, VYRMS_List& out) const;
    void Get(VYRMSType key, VYRMS_Object& out) const;
    // On success the value is moved in and its wrapper left empty.
    void Set(VYRMSType key, VYRMS_Attribute& value);
    void Set(VYRMSType key, VYRMS_List& value);
    void Set(VYRMSType key, VYRMS_Object& value);
    void Remove(VYRMSType key);
    // Never throws: false also for a locked object.
    bool Exist(VYRMSType key) const;
    // Copies every key of source into this object (same class only).
    void Merge(const VYRMS_Object& source);

    VYRMSObject& operator*() { return record_; }
    const VYRMSObject& operator*() const { return record_; }
    // A deep copy of the record, owned by the caller.
    VYRMSObject Copy() const;

    void SetString(VYRMSType key, const char* text);
    void SetInt(VYRMSType key, int32_t value);
    void SetLong(VYRMSType key, int64_t value);
    void SetFloat(VYRMSType key, float value);
    void SetBool(VYRMSType key, bool value);
    void SetType(VYRMSType key, VYRMSType value);

    // Size of the text with its NUL.
    int32_t GetStringLength(VYRMSType key) const;
    // Copies the text with its NUL; gives the bytes copied.
    int32_t GetString(VYRMSType key, char* buffer, int32_t capacity) const;
    int32_t GetInt(VYRMSType key) const;
    int64_t GetLong(VYRMSType key) const;
    // Also accepts an INT4.
    float GetFloat(VYRMSType key) const;
    bool GetBool(VYRMSType key) const;
    VYRMSType GetType(VYRMSType key) const;

    // The object buffer: magic, version, body length, then the object. Each
    // answers 1 for success and 0 for failure and advances *position by the
    // bytes it used.
    int ReadHeader(const unsigned char** position, int32_t* body_length) const;
    int WriteHeader(unsigned char** position, int32_t* body_length) const;
    int Write(unsigned char** position, int32_t length) const;
    int Read(const unsigned char** position, int32_t length);

private:
    void Get_Record(VYRMSType key, VYRMSAttr* out) const;
    void Set_Record(VYRMSType key, VYRMS_Container& value);
};

// A message: an object carrying MCLA, MIDE, MSRC and MDST.
class VYRMS_Message : public VYRMS_Object {
public:
    // MSRC and MDST start as the null address.
    VYRMS_Message(VYRMSType object_class, VYRMSType message_class, VYRMSType identifier);
    explicit VYRMS_Message(const VYRMSObject& record);
    explicit VYRMS_Message(VYRMSObject* record);
    explicit VYRMS_Message(const VYRMS_Object& source);
    VYRMS_Message(const VYRMS_Message& other);
    ~VYRMS_Message() override {}
    VYRMS_Message& operator=(const VYRMS_Message& other);

    VYRMSType GetClass() const;
    VYRMSType GetIdentifier() const;
    VYRMSAddress GetSource() const;
    VYRMSAddress GetDestination() const;
    void SetDestination(VYRMSAddress address);
};

// Sends the message (VYRMS_Send_Message) and throws a non-zero result. The
// send empties the message in every case: after a throw the wrapper holds an
// object without keys, after success it is released.
void VYRMS_SendAndClear(VYRMSContext* context, VYRMS_Message& message, VYRMS_Message* reply,
                        int32_t mode);
