#include "kyv_lora/firmware/fool_proof_tool.h"

#include "util/board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

std::atomic<FoolProofTool*> FoolProofTool::m_instance{nullptr};
CMutex FoolProofTool::m_mutex;

namespace {

const char* const kFlashProbe = "dmesg |grep spi |grep Kbytes";
constexpr size_t kProbeBytes = 100;
// The gateway image's header text: up to 28 bytes from offset 32.
constexpr off_t kHeaderOffset = 32;
constexpr size_t kHeaderBytes = 28;
constexpr size_t kRadioHeaderBytes = 28;

// The first bytes of the kernel log lines on the SPI flash; false when the
// probe cannot be started.
bool ProbeFlash(std::string& output)
{
    if (CBoard::ReadFixedShell(kFlashProbe, output) < 0)
    {
        return false;
    }
    output.resize(std::min(output.size(), kProbeBytes));
    return true;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

class CReadOnlyFile
{
public:
    explicit CReadOnlyFile(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~CReadOnlyFile()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;

    bool Open() const { return m_fd >= 0; }
    // Up to count bytes from offset: their number, or -1 on a failed read.
    ssize_t ReadAt(char* buffer, size_t count, off_t offset) const { return pread(m_fd, buffer, count, offset); }

private:
    int m_fd;
};

} // namespace

FoolProofTool* FoolProofTool::GetInstance()
{
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new FoolProofTool();
        }
    }
    return m_instance;
}

int FoolProofTool::getFlashSize()
{
    std::string output;
    if (!ProbeFlash(output))
    {
        return kFlashUnknown;
    }
    // The first test wins when both sizes appear.
    if (Contains(output, "8192"))
    {
        return kFlash8MB;
    }
    return Contains(output, "32768") ? kFlash32MB : kFlashUnknown;
}

int FoolProofTool::foolProofApUpgrade(const std::string& model, const std::string& path)
{
    std::string header;
    {
        const CReadOnlyFile file(path);
        if (!file.Open())
        {
            return -1;
        }
        char bytes[kHeaderBytes] = {};
        const ssize_t got = file.ReadAt(bytes, sizeof(bytes), kHeaderOffset);
        if (got < 0)
        {
            return -2;
        }
        // The text ends at the first zero byte or with what was read.
        header.assign(bytes, static_cast<size_t>(got));
        header.resize(header.find('\0') == std::string::npos ? header.size() : header.find('\0'));
    }
    if (!Contains(header, kMakerWord))
    {
        return 1;
    }
    std::string probe;
    if (!ProbeFlash(probe))
    {
        return -3;
    }
    // Here the later test wins when both sizes appear.
    std::string flashTag;
    if (Contains(probe, "8192"))
    {
        flashTag = "0008";
    }
    if (Contains(probe, "32768"))
    {
        flashTag = "0032";
    }
    if (!Contains(header, model.c_str()))
    {
        return -5;
    }
    return Contains(header, flashTag.c_str()) ? 0 : -6;
}

int FoolProofTool::foolProof2640Upgrade(const std::string& path)
{
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0)
    {
        return -1;
    }
    return info.st_size == kRadioImageSize ? 0 : -2;
}

int FoolProofTool::foolProof8258Upgrade(const std::string& path)
{
    const CReadOnlyFile file(path);
    if (!file.Open())
    {
        return -1;
    }
    char bytes[kRadioHeaderBytes] = {};
    return file.ReadAt(bytes, sizeof(bytes), 0) < 0 ? -2 : -3;
}
