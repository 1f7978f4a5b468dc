/*
 * Opens stdio files with close-on-exec by adding glibc's "e" mode flag, and reads a whole file
 * through that opener into a string.
 */
#include "util/stdio_file.h"

CStdioFile OpenStdioFile(const std::string& path, const char* mode)
{
    // For example, "rb" becomes "rbe".
    const std::string closeOnExec = std::string(mode) + "e";
    return CStdioFile(std::fopen(path.c_str(), closeOnExec.c_str()));
}

int ReadWholeFile(const std::string& path, std::string& content)
{
    content.clear();
    CStdioFile file = OpenStdioFile(path, "rb");
    if (!file)
    {
        return -1;
    }
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof(block), file.get())) > 0)
    {
        content.append(block, got);
    }
    // fread returns 0 both at the end and on an error, and ferror tells the two apart. On -1 the
    // content may hold a partial read.
    return std::ferror(file.get()) ? -1 : 0;
}
