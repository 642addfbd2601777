// The message system: typed attributes, lists and objects, the big-endian
// buffer format, contexts with their queues and receive handlers, and the
// server-mode text transport. Owns Render_Context, Output_Context and Server_Mode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Codes, records and result codes

// Four 8-bit characters, the first in the most significant byte.
typedef uint32_t VYRMSType;

// The address of a context: a handle into the table of open contexts, never a
// pointer. 0 is the null address; a closed or unknown handle has no queue.
typedef uint32_t VYRMSAddress;

constexpr VYRMSType VYRMS_Code(const char (&text)[5]) {
    return (VYRMSType(static_cast<unsigned char>(text[0])) << 24) |
           (VYRMSType(static_cast<unsigned char>(text[1])) << 16) |
           (VYRMSType(static_cast<unsigned char>(text[2])) << 8) |
           VYRMSType(static_cast<unsigned char>(text[3]));
}

// Attribute types.
constexpr VYRMSType VYRMS_TYPE_NULL = VYRMS_Code("NULL");
constexpr VYRMSType VYRMS_TYPE_BOOL = VYRMS_Code("BOOL");
constexpr VYRMSType VYRMS_TYPE_CSTR = VYRMS_Code("CSTR");
constexpr VYRMSType VYRMS_TYPE_INT4 = VYRMS_Code("INT4");
constexpr VYRMSType VYRMS_TYPE_INT8 = VYRMS_Code("INT8");
constexpr VYRMSType VYRMS_TYPE_FLT4 = VYRMS_Code("FLT4");
constexpr VYRMSType VYRMS_TYPE_TYPE = VYRMS_Code("TYPE");
constexpr VYRMSType VYRMS_TYPE_ADDR = VYRMS_Code("ADDR");
constexpr VYRMSType VYRMS_TYPE_LIST = VYRMS_Code("LIST");
constexpr VYRMSType VYRMS_TYPE_OBJE = VYRMS_Code("OBJE");
constexpr VYRMSType VYRMS_TYPE_LOCK = VYRMS_Code("LOCK");
constexpr VYRMSType VYRMS_TYPE_RESU = VYRMS_Code("RESU");

// Keys the message system itself defines.
constexpr VYRMSType VYRMS_KEY_OCLA = VYRMS_Code("OCLA");  // object class
constexpr VYRMSType VYRMS_KEY_MCLA = VYRMS_Code("MCLA");  // message class
constexpr VYRMSType VYRMS_KEY_MIDE = VYRMS_Code("MIDE");  // message identifier
constexpr VYRMSType VYRMS_KEY_MSRC = VYRMS_Code("MSRC");  // source address
constexpr VYRMSType VYRMS_KEY_MDST = VYRMS_Code("MDST");  // destination address
constexpr VYRMSType VYRMS_KEY_MERR = VYRMS_Code("MERR");  // handler result in a reply
constexpr VYRMSType VYRMS_KEY_TOUT = VYRMS_Code("TOUT");  // reply time-out

// The identifier that matches every identifier of a class.
constexpr VYRMSType VYRMS_ANY_IDENTIFIER = VYRMS_Code("****");
constexpr VYRMSAddress VYRMS_NULL_ADDRESS = 0;

enum VYRMS_Result : int32_t {
    VYRMS_SUCCESS = 0,
    VYRMS_ABSENT = 1,          // key absent
    VYRMS_CONSUMED = 1,        // a buffer was consumed
    VYRMS_LOCKED = 2,          // object locked; reply slot occupied
    VYRMS_QUEUE_REFUSED = 3,   // the destination queue refused a buffer
    VYRMS_BAD_ARGUMENT = -1,   // also absent key, index outside, bad send mode
    VYRMS_NO_MEMORY = -2,      // also a queue without its magic number
    VYRMS_TOO_SMALL = -3,      // also a malformed received buffer
    VYRMS_NO_HANDLER = -4,     // also a received buffer without the magic text
    VYRMS_NO_FUNCTION = -5,
    VYRMS_NO_CLASS = -15,      // also a list item whose copy failed
    VYRMS_BAD_VERSION = -16,
    VYRMS_WRONG_TYPE = -19,
    VYRMS_NOT_OPEN = -21
};

// One typed value. size: payload bytes for scalars, item count for LIST, key
// count for OBJE, LOCK and RESU. data is owned by the attribute.
struct VYRMSAttr {
    VYRMSType type;
    int32_t size;
    void* data;
};

// A LIST attribute: data is an array of exactly size VYRMSAttr items.
typedef VYRMSAttr VYRMSAttrList;

// An OBJE attribute: data is the first node of the key chain, newest key first.
typedef VYRMSAttr VYRMSObject;

struct VYRMSNode {
    VYRMSNode* previous;
    VYRMSNode* next;
    VYRMSType key;
    VYRMSAttr value;
};

// Storing moves the attribute record passed in (the caller forgets it without
// deleting it); reading hands out a deep copy the caller deletes; deleting is
// recursive. Every call answers a VYRMS_Result code.

// ---------------------------------------------------------------------------
// Attributes

int32_t VYRMSAttr_New(VYRMSAttr* attribute);
// Gives an empty attribute a private copy of size bytes of data. List and
// object types are refused (-1): their payload is not a plain block.
int32_t VYRMSAttr_Set(VYRMSAttr* attribute, VYRMSType type, const void* data, int32_t size);
// size: in the capacity, out the bytes copied (or the size needed, with -3).
int32_t VYRMSAttr_Get(const VYRMSAttr* attribute, VYRMSType type, void* buffer, int32_t* size);
int32_t VYRMSAttr_Size(const VYRMSAttr* attribute, int32_t* size);
int32_t VYRMSAttr_Type(const VYRMSAttr* attribute, VYRMSType* type);
int32_t VYRMSAttr_Copy(const VYRMSAttr* source, VYRMSAttr* destination);
int32_t VYRMSAttr_Delete(VYRMSAttr* attribute);

// ---------------------------------------------------------------------------
// Lists (items numbered from 1)

int32_t VYRMSAttrList_New(VYRMSAttrList* list);
int32_t VYRMSAttrList_Append(VYRMSAttrList* list, VYRMSAttr* item);
int32_t VYRMSAttrList_GetNth(const VYRMSAttrList* list, int32_t index, VYRMSAttr* out);
int32_t VYRMSAttrList_SetNth(VYRMSAttrList* list, int32_t index, VYRMSAttr* item);
int32_t VYRMSAttrList_RemoveNth(VYRMSAttrList* list, int32_t index);
int32_t VYRMSAttrList_RemoveLast(VYRMSAttrList* list);
int32_t VYRMSAttrList_Count(const VYRMSAttrList* list, int32_t* count);
// Leaves an empty attribute (type NULL), not an empty list.
int32_t VYRMSAttrList_Clear(VYRMSAttrList* list);
int32_t VYRMSAttrList_Delete(VYRMSAttrList* list);
int32_t VYRMSAttrList_Copy(const VYRMSAttrList* source, VYRMSAttrList* destination);

// ---------------------------------------------------------------------------
// Objects. Every operation but New and Copy answers 2 on an object whose type
// reads LOCK and changes nothing; an attribute that is neither an object nor
// empty is refused with -19.

int32_t VYRMSObject_New(VYRMSObject* object, VYRMSType object_class);
int32_t VYRMSObject_Set(VYRMSObject* object, VYRMSAttr* value, VYRMSType key);
int32_t VYRMSObject_Get(VYRMSObject* object, VYRMSType key, VYRMSAttr* out);
int32_t VYRMSObject_Remove(VYRMSObject* object, VYRMSType key);
// Appends item (moved in; it is left empty) to the list stored under key,
// made when absent, without copying the list; a value of another type
// under key is refused with -19 (wrong type).
int32_t VYRMSObject_AppendToList(VYRMSObject* object, VYRMSType key, VYRMSAttr* item);
// 0 when the key is present, 1 when absent.
int32_t VYRMSObject_Exist(VYRMSObject* object, VYRMSType key);
int32_t VYRMSObject_Count(VYRMSObject* object, int32_t* count);
int32_t VYRMSObject_Delete(VYRMSObject* object);
int32_t VYRMSObject_Copy(const VYRMSObject* source, VYRMSObject* destination);
int32_t VYRMSObject_Merge(const VYRMSObject* source, VYRMSObject* destination);

int32_t VYRMSObject_SetType(VYRMSObject* object, VYRMSType key, VYRMSType value);
int32_t VYRMSObject_SetInt(VYRMSObject* object, VYRMSType key, int32_t value);
int32_t VYRMSObject_SetLong(VYRMSObject* object, VYRMSType key, int64_t value);
int32_t VYRMSObject_SetFloat(VYRMSObject* object, VYRMSType key, float value);
int32_t VYRMSObject_SetBool(VYRMSObject* object, VYRMSType key, int32_t value);
int32_t VYRMSObject_SetString(VYRMSObject* object, VYRMSType key, const char* text);

// The stored size is checked before the type: a value larger than expected
// gives -3, one of another type -19.
int32_t VYRMSObject_GetType(VYRMSObject* object, VYRMSType key, VYRMSType* out);
int32_t VYRMSObject_GetInt(VYRMSObject* object, VYRMSType key, int32_t* out);
int32_t VYRMSObject_GetLong(VYRMSObject* object, VYRMSType key, int64_t* out);
// Also accepts an INT4, converted to float.
int32_t VYRMSObject_GetFloat(VYRMSObject* object, VYRMSType key, float* out);
// out: 1 for a non-zero byte, else 0 (also 0 on any failure).
int32_t VYRMSObject_GetBool(VYRMSObject* object, VYRMSType key, int32_t* out);
// out: the size of the text with its NUL.
int32_t VYRMSObject_GetStringLength(VYRMSObject* object, VYRMSType key, int32_t* out);
int32_t VYRMSObject_GetString(VYRMSObject* object, VYRMSType key, char* buffer, int32_t* size);

// Message header: MCLA, MIDE, MSRC and MDST of a message object.
int32_t VYRMSMessage_SetClass(VYRMSObject* object, VYRMSType message_class);
int32_t VYRMSMessage_SetIdentifier(VYRMSObject* object, VYRMSType identifier);
int32_t VYRMSMessage_SetSource(VYRMSObject* object, VYRMSAddress address);
int32_t VYRMSMessage_SetDestination(VYRMSObject* object, VYRMSAddress address);
int32_t VYRMSMessage_GetClass(VYRMSObject* object, VYRMSType* out);
int32_t VYRMSMessage_GetIdentifier(VYRMSObject* object, VYRMSType* out);
int32_t VYRMSMessage_GetSource(VYRMSObject* object, VYRMSAddress* out);
int32_t VYRMSMessage_GetDestination(VYRMSObject* object, VYRMSAddress* out);
// Sets class and identifier, source and destination to the null address.
int32_t VYRMSMessage_Setup(VYRMSObject* object, VYRMSType message_class, VYRMSType identifier);

// Text dumps for inspection; -1 for a null file or record.
int32_t VYRMSObject_Dump(FILE* file, const VYRMSObject* object);
int32_t VYRMSAttr_Dump(FILE* file, const VYRMSAttr* attribute);

// Reports an internal failure: when condition is 0 writes
// "VYRMS_ASSERT failed in <source> line <line>: <text>" to standard error and
// gives 0; otherwise gives condition.
int VYRMS_ASSERT(int condition, const char* text, const char* source_name, int line);

// ---------------------------------------------------------------------------
// Buffer format: every number most significant byte first.

constexpr int32_t VYRMS_FORMAT_VERSION = 0x351;
constexpr int32_t VYRMS_HEADER_SIZE = 16;    // magic, version, length
constexpr int32_t VYRMS_MAX_NESTING = 64;    // deepest list or object a decoder accepts
extern const char VYRMS_MAGIC[8];            // "VYRLUXMS" without NUL

// Rebuilds the byte-order tables from samples of the host's byte order.
void VYRMS_Init_Byte_Order();
// table[i] is the position in second that holds the byte first[i].
void VYRMS_Build_Byte_Order_Table(const unsigned char* first, const unsigned char* second,
                                  int* table, int width);

// Encoders and decoders advance *position and lower *remaining by the bytes
// they use and answer that count; 0 means nothing was written or decoded, and
// then position and remaining are as they were.
int32_t VYRMSStream_AttrSize(const VYRMSAttr* attribute);
int32_t VYRMSStream_WriteAttr(const VYRMSAttr* attribute, unsigned char** position,
                              int32_t* remaining);
// Decodes into an attribute that holds no data. Refuses (0) negative sizes,
// counts the remaining bytes cannot hold, lengths past the end and nesting
// deeper than VYRMS_MAX_NESTING.
int32_t VYRMSStream_ReadAttr(VYRMSAttr* attribute, const unsigned char** position,
                             int32_t* remaining);

// One 32-bit number in stream form: 4 when it fit, else 0 and nothing moves.
int32_t VYRMSStream_WriteInt32(int32_t value, unsigned char** position, int32_t* remaining);
int32_t VYRMSStream_ReadInt32(int32_t* value, const unsigned char** position, int32_t* remaining);

int32_t VYRMSObject_StreamSize(const VYRMSObject* object, int32_t* length);
int32_t VYRMSObject_WriteStream(const VYRMSObject* object, unsigned char** position,
                                int32_t* remaining);
int32_t VYRMSObject_ReadStream(VYRMSObject* object, const unsigned char** position,
                               int32_t* remaining);

// Hexadecimal and character dump, 16 bytes a line.
int32_t VYRMS_Dump_Buffer(FILE* file, const unsigned char* bytes, int32_t length);

// ---------------------------------------------------------------------------
// Contexts, queues and dispatch

constexpr uint32_t VYRMS_QUEUE_MAGIC = 0x12345678;

// Send modes.
constexpr int32_t VYRMS_MODE_NO_REPLY = 1;
constexpr int32_t VYRMS_MODE_WAIT_REPLY = 2;   // reply object sent along; waits
constexpr int32_t VYRMS_MODE_WANT_REPLY = 3;   // reply wanted, no waiting
constexpr int32_t VYRMS_DEFAULT_TIMEOUT = 30;  // processing calls of the mode-2 wait

struct VYRMSQueueNode {
    VYRMSQueueNode* next;   // the next newer node
    unsigned char* buffer;  // owned by the queue while queued
    int32_t length;
};

struct VYRMSQueue {
    uint32_t magic;
    int32_t count;
    VYRMSQueueNode* first;  // oldest
    VYRMSQueueNode* last;   // newest
};

// (message, reply, mode, private data) -> result stored under MERR.
typedef int32_t (*VYRMSReceiveHandler)(VYRMSObject* message, VYRMSObject* reply, int32_t mode,
                                       void* private_data);

struct VYRMSReceiveHandlerNode {
    VYRMSReceiveHandlerNode* previous;
    VYRMSReceiveHandlerNode* next;
    VYRMSType message_class;
    VYRMSType message_identifier;  // VYRMS_ANY_IDENTIFIER matches every identifier
    VYRMSReceiveHandler handler;
    void* private_data;
};

struct VYRMSContext {
    int32_t open;
    VYRMSReceiveHandlerNode* handlers;
    VYRMSQueue* queue;
    VYRMSAttr reply;        // type NULL while it holds no reply
    VYRMSAddress address;   // handle of this context while open
};

// The engine's context and the front end's; Server_Mode 1 carries the output
// context's buffers to standard output and the render context's from
// standard input. Set by the engine control and main.
extern VYRMSContext* Render_Context;
extern VYRMSContext* Output_Context;
extern unsigned char Server_Mode;

// Contexts are validated against the table of open ones: a pointer to a
// closed context answers -21 and is never dereferenced.
int32_t VYRMS_Open_Context(VYRMSContext** out);
int32_t VYRMS_Close_Context(VYRMSContext* context);
int32_t VYRMS_Get_Context_Address(VYRMSContext* context, VYRMSAddress* out);
int32_t VYRMS_Install_Receiver(VYRMSContext* context, VYRMSReceiveHandler handler,
                               VYRMSType message_class, VYRMSType identifier,
                               void* private_data);
int32_t VYRMS_Remove_Receiver(VYRMSContext* context, VYRMSType message_class,
                              VYRMSType identifier);
// Calls the first matching handler; stores its result under MERR of a given reply.
int32_t VYRMS_Dispatch_Message(VYRMSContext* context, VYRMSObject* message, VYRMSObject* reply,
                               int32_t mode);
// Encodes and queues a message for its MDST; always consumes the message
// (left an object without keys) unless it is locked.
int32_t VYRMS_Send_Message(VYRMSContext* context, VYRMSObject* message, VYRMSObject* reply,
                           int32_t mode);
// Handles at most one queued buffer: 0 none waiting, 1 one consumed (also a
// malformed one, dropped without dispatch), 2 reply slot occupied.
// Exceptions from handlers pass through after the buffer and objects are freed.
int32_t VYRMS_Process_Messages(VYRMSContext* context);

// Plain allocation for the rest of the message layer (text stream buffers):
// -1 when out is null, -2 when exhausted (out receives null), else 0.
int VYRMS_Malloc(void** out, size_t size);
// -1 when pointer is null; otherwise releases it and gives 0.
int VYRMS_Free(void* pointer);

// Internal operations shared with the rest of the message layer.
VYRMSQueue* VYRMS_Queue_Open();
void VYRMS_Queue_Close(VYRMSQueue* queue);
// 0 when the queue took the buffer over; otherwise the caller keeps it.
int32_t VYRMS_Queue_Send(VYRMSQueue* queue, unsigned char* buffer, int32_t length);
// The oldest buffer (the caller owns it) or null; never waits.
unsigned char* VYRMS_Queue_Receive(VYRMSQueue* queue, int32_t* length);
// The queue of an open context's address, or null.
VYRMSQueue* VYRMS_Queue_Of_Address(VYRMSAddress address);
VYRMSReceiveHandlerNode* VYRMS_AddReceiveHandlerNode(VYRMSContext* context);
VYRMSReceiveHandlerNode* VYRMS_Find_Receive_Handler(VYRMSContext* context,
                                                    VYRMSType message_class,
                                                    VYRMSType identifier);
void VYRMS_Remove_Handler_Node(VYRMSContext* context, VYRMSReceiveHandlerNode* node);

// ---------------------------------------------------------------------------
// Server-mode text transport: one buffer is one line, "<length> " followed by
// the bytes, 0x00-0x1F, '"', '<' and '>' as \xNN, '\' as "\\".

// The longest buffer a text line may carry; longer lines are skipped.
constexpr int32_t VYRMS_TEXT_BUFFER_LIMIT = 16 * 1024 * 1024;

// Writes the line to standard output and flushes it. 0 when written (the
// buffer is then released); -1 for a null buffer or a failed write (the
// caller keeps the buffer).
int32_t VYRMS_Write_Text_Buffer(unsigned char* buffer, int32_t length);
// Never blocks: decodes what standard input has delivered, polling it with a
// zero time-out while no whole line is held and input keeps arriving. Gives
// the next whole line's buffer (the caller owns it) or null. Malformed lines
// are reported on standard error and skipped to their end.
unsigned char* VYRMS_Read_Text_Buffer(int32_t* length);
// For the idle loop: waits until a whole line is held (1), the time-out in
// milliseconds passes (0; a negative time-out waits without limit) or
// standard input ends (-1).
int32_t VYRMS_Wait_Text_Input(int timeout_ms);
// 1 when standard input has ended and no whole line is left to read.
int32_t VYRMS_Text_Input_Ended();

// Test switch: when n > 0, the n-th allocation of the message layer from now
// on fails (once); 0 turns it off.
extern int VYRMS_Fail_Allocation_Countdown;
