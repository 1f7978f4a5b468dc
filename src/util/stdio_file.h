#ifndef KYV_UTIL_STDIO_FILE_H
#define KYV_UTIL_STDIO_FILE_H

#include <cstdio>
#include <memory>
#include <string>

// A stdio file that closes itself. Every file of the programs is opened here,
// close-on-exec, so a board command started meanwhile never inherits it
// (standard streams cannot ask for that).
struct SStdioFileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using CStdioFile = std::unique_ptr<FILE, SStdioFileCloser>;

// fopen with the mode as given plus close-on-exec; empty when it fails.
CStdioFile OpenStdioFile(const std::string& path, const char* mode);

// The whole file (binary); 0, or -1 when it cannot be opened or read.
int ReadWholeFile(const std::string& path, std::string& content);

#endif
