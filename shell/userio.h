// The engine's user I/O: fatal errors, warnings, possible errors and debug
// text, each formatted once with the current stage's name and sent to the
// front end.
#pragma once

#if defined(__GNUC__)
#define VYR_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VYR_PRINTF(fmt, args)
#endif

// Fatal: reports the text and leaves the current engine step; never returns.
// Outside an engine step the text goes to standard error and the process
// ends with status 1.
[[noreturn]] void Error(const char* format, ...) VYR_PRINTF(1, 2);
[[noreturn]] void Error_At(const char* file_name, long line, long long file_offset,
                           const char* format, ...) VYR_PRINTF(4, 5);

// Non-fatal reports; each returns 0.
int Warning(unsigned int level, const char* format, ...) VYR_PRINTF(2, 3);
int Warning_At(unsigned int level, const char* file_name, long line, long long file_offset,
               const char* format, ...) VYR_PRINTF(5, 6);
int Possible_Error(const char* format, ...) VYR_PRINTF(1, 2);

// A file of the render (not the picture) that could not be written whole:
// the warning (level 0) with the text, and File_Write_Failed is set, so
// that the run's exit status says it failed while the render goes on.
int Write_Failure_Warning(const char* format, ...) VYR_PRINTF(1, 2);
// Set by Write_Failure_Warning; cleared when a render starts.
extern int File_Write_Failed;

int Debug_Info(const char* format, ...) VYR_PRINTF(1, 2);
void Flush_Debug_Buffer();

void Newlines_To_Spaces(char* text);

// The text of the fatal error on its way to Engine_Step (empty for a user
// abort); User_Abort takes it into the exception and clears it.
extern char Fatal_Error_Text[1024];
