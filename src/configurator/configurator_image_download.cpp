// The radio module image fetched over one-shot TCP connections: the classic
// and new downloads (inner server first, then the outer one) and the factory
// server's checksum and image. The image goes to the radio image file, never
// more than its size; it is flashed only when it came whole and its checksum
// matches the one the server gave.
#include "configurator/configurator_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/firmware/upgrade_files.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/stdio_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Name of the radio image file; CBoard::Path turns it into the full path that is opened for
// writing and later checksummed.
constexpr const char* kRadioImage = CUpgradeFiles::kRadioImage;
// Kept as int so the running byte totals in ReceiveImage and the callers compare against it
// without mixed signedness.
constexpr int kImageSize = static_cast<int>(CUpgradeFiles::kRadioImageSize);
// Largest read per receive call in ReceiveImage; near the end a smaller read is asked for.
constexpr int kChunk = 1024;
// Connect timeout given to every InitIp and InitHost call in this file.
constexpr unsigned kTimeoutSeconds = 1;
// Fixed port of the factory server; only its address comes from the settings.
constexpr unsigned kFactoryPort = 8081;
// Count of checksum characters copied into filemd5_array, which is then ended with a zero byte at
// index 32.
constexpr int kMd5Digits = 32;

// Prefixes put in front of each console line; kInof is the one used by the address setup lines.
const char* const kInfo = "<INFO>\t<Configurator Bootloader>\t";
const char* const kInof = "<INOF>\t<Configurator Bootloader>\t";
const char* const kError = "<ERROR>\t<Configurator Bootloader>\t";

// Request codes of the download forms.
constexpr unsigned char kCodeDownload = 0xD8;
// Factory request code, paired with sub-code kFactoryMd5 to ask for the checksum or kFactoryFile
// to ask for the image.
constexpr unsigned char kCodeFactory = 0xD9;
constexpr unsigned char kFactoryMd5 = 0x00;
constexpr unsigned char kFactoryFile = 0x01;
// Status byte value by which every server reply says the checksum or image follows; any other
// value stops that request.
constexpr unsigned char kFileFollows = 1;

// The classic form's code, sub-code and payload length follow the 8 header
// bytes; the new form's follow its 14.
constexpr int kClassicHead = 8;
// Header bytes of the new form, against the 8 of the classic form.
constexpr int kNewHead = 14;
// Bytes copied from m_file_id into the download request, right after the code and length.
constexpr int kFileIdLength = 32;
constexpr int kRequestTail = 8; // zero bytes after the file id
// 8 header bytes plus code, sub-code and a two-byte length; a factory request has no payload, so
// this is 12 bytes.
constexpr int kFactoryRequestLength = kClassicHead + 4;
// The new header holds its own big-endian length at bytes 3 and 4, counting every byte after them.
constexpr int kNewLengthOffset = 3;

// Byte layout of one download form: where the code goes in the request, and where the status byte
// sits in the header reply.
struct SForm
{
    int head;          // header bytes before the code
    int replyLength;   // header reply
    int statusOffset;  // file status in it
};
// Classic reply of 13 bytes: 8 header bytes, 4 bytes of code and length, then the status at 12;
// the new form moves the same layout to 14, 19 and 18.
constexpr SForm kClassicForm = {kClassicHead, 13, 12};
constexpr SForm kNewForm = {kNewHead, 19, 18};
// The factory file's header reply: status, then bytes nothing reads.
constexpr int kFactoryHeaderLength = 5;
// The factory checksum reply: status and the 32 digits.
constexpr int kFactoryMd5Reply = 1 + kMd5Digits;
// Read size offered for the checksum reply; only the first 33 bytes are used, and fewer than that
// fails.
constexpr int kFactoryMd5Receive = 64;

using File = CStdioFile;

// "wb" truncates, so every download starts from an empty image file; each caller opens it before
// sending anything.
File OpenImage()
{
    return OpenStdioFile(CBoard::Path(kRadioImage), "wb");
}

// Writes the 4 bytes at at: code, sub-code, then length high byte and low byte, e.g. length 40
// gives 0x00 0x28.
void WriteCodeAndLength(std::vector<char>& out, int at, unsigned char code, unsigned char subCode, int length)
{
    out[at] = static_cast<char>(code);
    out[at + 1] = static_cast<char>(subCode);
    out[at + 2] = static_cast<char>((length >> 8) & 0xFF);
    out[at + 3] = static_cast<char>(length & 0xFF);
}

} // namespace

// The send, receive and close operations of one download connection and the
// words its lines use.
struct CConfiguratorApi::SImageLink
{
    // Member pointers, called as (this->*send)(...), so one code path serves the inner, outer and
    // factory sockets.
    int (CConfiguratorBase::*send)(const char*, int);
    int (CConfiguratorBase::*receive)(char*, int);
    int (CConfiguratorBase::*close)();
    const char* name;          // "inner", "outer"
    const char* receiveFailed; // the data loop's failure line
    const char* progress;      // the progress line after its tag
};

// ImageDownload asks the outer server only after NotTaken from the inner one; Failed from the
// inner server ends the download.
enum class CConfiguratorApi::EImageServer
{
    Done,     // the image came whole and matches
    NotTaken, // not sent, or the header refused: the next server may serve
    Failed,   // the image broke off or does not match
};

namespace {

// ImageFromServer tells the inner link apart by address (&link == &kInnerLink), so these objects
// are passed by reference and never copied.
const CConfiguratorApi::SImageLink kInnerLink = {
    &CConfiguratorBase::BootloaderSendInner, &CConfiguratorBase::BootloaderReceiveInner,
    &CConfiguratorBase::BootloaderCloseInner, "inner", "Receive inner failed, ret = ",
    "DownLoading CC2640 Firmware and Write to file: "};
const CConfiguratorApi::SImageLink kOuterLink = {
    &CConfiguratorBase::BootloaderSendOuter, &CConfiguratorBase::BootloaderReceiveOuter,
    &CConfiguratorBase::BootloaderCloseOuter, "outer", "Receive outer failed, ret = ",
    "DownLoading CC2640 Firmware and Write to file: "};
// Used only by BootloaderFactoryGetFiles, which reads the image through ReceiveImage but checks
// and reports it itself.
const CConfiguratorApi::SImageLink kFactoryLink = {
    &CConfiguratorBase::BootloaderSendFactory, &CConfiguratorBase::BootloaderReceiveFactory,
    &CConfiguratorBase::BootloaderCloseFactory, "factory", "Factory Receive failed, ret =   ",
    "Factory DownLoading CC2640 Firmware and Write to file: "};

} // namespace

// Sets m_download_flag before the download thread starts; ImageDownload clears it when it ends,
// and it is cleared here when the thread cannot be started.
void CConfiguratorApi::BootloaderTcpInit()
{
    m_download_flag = 1;
    CParametersConfig* config = CParametersConfig::GetInstance();
    const std::string inner = config->GetServerIPInner();
    const unsigned innerPort = config->GetServerPortInner();
    CConsoleOut::Line(std::string(kInof) + "Inner server InitIP:" + Logger::Escape(inner) +
                      ",Port:" + std::to_string(innerPort));
    // The result is only logged; after a failed setup the inner send fails, which counts as
    // NotTaken and passes the request to the outer server.
    const int innerResult = m_socket_bootloader_inner.InitIp(inner.c_str(), innerPort, kTimeoutSeconds);
    CConsoleOut::Line(std::string(kInof) + (innerResult == 0
                                                ? "Inner server InitIP success!"
                                                : "Inner server InitIP failed! ret=" + std::to_string(innerResult)));
    const std::string outer = config->GetClassicOuterHost();
    const unsigned outerPort = config->GetServerPortOuter();
    CConsoleOut::Printf("%sOuter server InitHost: %s, Port: %u\n", kInfo, Logger::Escape(outer).c_str(), outerPort);
    CConsoleOut::Printf("%sInitHost return: %d\n", kInfo,
                                m_socket_bootloader_outer.InitHost(outer.c_str(), outerPort, kTimeoutSeconds));
    // The protocol version decides which header form the thread will build.
    const bool newForm = CConfigProtocol::SendProtocolVersion() >= CConfigProtocol::kNewFormVersion;
    const int started = newForm ? StartThreadBootloaderDownloadNew() : StartThreadBootloaderDownload();
    if (started != 0)
    {
        CConsoleOut::Printf("%sStartThreadBootloader failed! ret = %d\n", kError, started);
        m_download_flag = 0;
    }
}

// Thread entry for the classic form.
int CConfiguratorApi::ThreadBootloader()
{
    CConsoleOut::Line(std::string(kInfo) + "Begin to Send to inner");
    CConsoleOut::Line(std::string(kInfo) + "Begin to Send to inner 111");
    return ImageDownload(false);
}

// Thread entry for the new form.
int CConfiguratorApi::ThreadBootloaderNew()
{
    CConsoleOut::Line(std::string(kInfo) + "ThreadBootloaderNew!!! ");
    CConsoleOut::Line(std::string(kInfo) + "ThreadBootloaderNew!!! 1111");
    CConsoleOut::Line(std::string(kInfo) + "ThreadBootloaderNew!!! 2222");
    return ImageDownload(true);
}

// Builds one request, opens the image file, then asks the inner server and, if it does not take
// the request, the outer one; returns 0 only when an image came whole and matched.
int CConfiguratorApi::ImageDownload(bool newForm)
{
    const SForm& form = newForm ? kNewForm : kClassicForm;
    // Classic: 8 + 4 + 32 + 8 = 52 bytes; new: 14 + 4 + 32 + 8 = 58 bytes, zero-filled so the tail
    // stays zero.
    std::vector<char> request(form.head + 4 + kFileIdLength + kRequestTail, 0);
    if (newForm)
    {
        m_config_protocol->CopyHeaderNew(request.data());
        // For the new form, 58 - 5 = 53 bytes follow the length field, stored as 0x00 0x35.
        const int after = static_cast<int>(request.size()) - (kNewLengthOffset + 2);
        request[kNewLengthOffset] = static_cast<char>(after >> 8);
        request[kNewLengthOffset + 1] = static_cast<char>(after & 0xFF);
    }
    else
    {
        m_config_protocol->CopyHeader(request.data());
    }
    // The payload length is the file id plus the zero tail, 40 bytes.
    WriteCodeAndLength(request, form.head, kCodeDownload, 0, kFileIdLength + kRequestTail);
    std::memcpy(request.data() + form.head + 4, m_file_id, kFileIdLength);

    // Opened before the lock and before any send; NotTaken happens before any image byte is
    // written, so the outer server also starts on an empty file.
    File file = OpenImage();
    if (!file)
    {
        // Nothing could be kept: no server is asked.
        CConsoleOut::Line(std::string(kError) + "Write datas Open file : " + CBoard::Path(kRadioImage) + " failed.");
        m_download_flag = 0;
        return -1;
    }
    // Held across both servers, so one download runs at a time.
    CMutexGuard guard(m_mutex);
    EImageServer result = ImageFromServer(kInnerLink, request, newForm, file.get());
    if (result == EImageServer::NotTaken)
    {
        CConsoleOut::Line("Start Outer down!");
        result = ImageFromServer(kOuterLink, request, newForm, file.get());
    }
    // Over whichever way it ended: the flag means a download in progress.
    m_download_flag = 0;
    return result == EImageServer::Done ? 0 : -1;
}

// Sends the request, reads the fixed-size header reply, streams the image into file, then checks
// its checksum; only a match queues the flash.
CConfiguratorApi::EImageServer CConfiguratorApi::ImageFromServer(const SImageLink& link,
                                                                 const std::vector<char>& request, bool newForm,
                                                                 std::FILE* file)
{
    const SForm& form = newForm ? kNewForm : kClassicForm;
    // Turned into hex before sending, so the same text appears in the success line and the failure
    // line.
    const std::string requestHex = CDataConvertUtil::BytesToHexString(request.data(), static_cast<int>(request.size()));
    const int sent = (this->*link.send)(request.data(), static_cast<int>(request.size()));
    if (sent != 0)
    {
        (this->*link.close)();
        CConsoleOut::Line(std::string(kError) + "Send to " + link.name + " failed! ret = " + std::to_string(sent) +
                          ", DownloadCmd: " + requestHex);
        return EImageServer::NotTaken;
    }
    CConsoleOut::Line(std::string(kInfo) + "Send to " + link.name + " success: " + requestHex);
    std::vector<char> header(form.replyLength, 0);
    const int got = (this->*link.receive)(header.data(), form.replyLength);
    // When the reply is too short to reach the status byte, the status is logged as 0, which never
    // equals kFileFollows.
    const int status = got > form.statusOffset ? static_cast<unsigned char>(header[form.statusOffset]) : 0;
    // A reply shorter than its form carries no status.
    if (got != form.replyLength || status != kFileFollows)
    {
        (this->*link.close)();
        CConsoleOut::Line(
            std::string(kError) + "Receive " + link.name + " header failed, ret = " + std::to_string(got) +
            ", FIle Status = " + std::to_string(status) + ", datas: " +
            CDataConvertUtil::BytesToHexString(header.data(), std::min(got, static_cast<int>(header.size()))));
        return EImageServer::NotTaken;
    }
    // ReceiveImage closes the link in every case, so no close is needed below.
    const int total = ReceiveImage(link, file, status);
    if (total != kImageSize)
    {
        return EImageServer::Failed;
    }
    // The checksum is read from the file by path, so buffered bytes must reach it first.
    std::fflush(file);
    std::string actual;
    // Compared against filemd5_array; actual gets the computed checksum for the log line.
    if (!ImageMatches(actual))
    {
        CConsoleOut::Printf("%sGet file md5 is different from filemd5_array, \nget_md5: %s,\nfilemd5_array: %s\n",
                                    &link == &kInnerLink ? kError : kInfo, actual.c_str(),
                                    Logger::Escape(reinterpret_cast<const char*>(filemd5_array)).c_str());
        return EImageServer::Failed;
    }
    CConsoleOut::Printf(&link == &kInnerLink ? "%sReceive inner OK,receive bytes = %d,Get file md5 is the same with "
                                               "filemd5_array, md5: %s,Next will download ro cc2640 ........\n"
                                             : "%sReceive Outer OK,receive bytes = %d,Get file md5 is the same with "
                                               "filemd5_array, md5: %s, Next will download to cc2640........\n",
                        kInfo, total, actual.c_str());
    // Reached only for a whole image with a matching checksum, the one case that ends in Done.
    CUpgradeFiles::QueueMasterRadioDownload();
    return EImageServer::Done;
}

// Reads into file until exactly kImageSize bytes are written; returns kImageSize, or -1 when a
// receive or write fails before that, even if part of the image was written.
int CConfiguratorApi::ReceiveImage(const SImageLink& link, std::FILE* file, int status)
{
    char chunk[kChunk];
    int total = 0;
    int result = -1;
    while (total < kImageSize)
    {
        // Never more than the image: what a server sends beyond it stays unread.
        const int got = (this->*link.receive)(chunk, std::min(kChunk, kImageSize - total));
        // Zero or a negative count both end the loop; a connection that closes early ends here.
        if (got < 1)
        {
            CConsoleOut::Line(std::string(kError) + link.receiveFailed + std::to_string(got) +
                              ", FIle Status = " + std::to_string(status));
            break;
        }
        if (std::fwrite(chunk, 1, static_cast<size_t>(got), file) != static_cast<size_t>(got))
        {
            CConsoleOut::Line(std::string(kError) + "Write datas to " + CBoard::Path(kRadioImage) + " failed.");
            break;
        }
        total += got;
        CConsoleOut::Printf("%sDownLoading CC2640 Upgrade Receive OK,receive bytes = %d\n", kInfo, total);
        // Progress as a percentage of kImageSize, with two decimals.
        CConsoleOut::Printf("%s%s%2.2f%%\n", kInfo, link.progress, total * 100.0 / kImageSize);
        if (total == kImageSize)
        {
            // Set only here, so any break before this leaves the result at -1.
            result = total;
        }
    }
    (this->*link.close)();
    return result;
}

// Checksums the image file at kRadioImage and compares it with the digits in filemd5_array.
bool CConfiguratorApi::ImageMatches(std::string& actual) const
{
    return CUpgradeFiles::Md5Matches(kRadioImage, reinterpret_cast<const char*>(filemd5_array), &actual);
}

// Sets up the factory socket, asks for the checksum and keeps it in filemd5_array; returns the
// setup or send error code as it is, -1 for a bad reply, 0 when the checksum was kept.
int CConfiguratorApi::BootloaderFactoryGetMd5()
{
    const std::string address = CParametersConfig::GetInstance()->GetFactoryServerAddress();
    CConsoleOut::Line(std::string(kInof) + "Factory server InitIP:" + Logger::Escape(address) + ", Port: " +
                      std::to_string(kFactoryPort) + "  ");
    // The address is a setting: a dotted address or a host name.
    const int aimed = m_socket_bootloader_factory.InitHost(address.c_str(), kFactoryPort, kTimeoutSeconds);
    if (aimed != 0)
    {
        return aimed;
    }
    CConsoleOut::Line(std::string(kInof) + "Factory server InitIP success! Next will get File Md5......");
    std::vector<char> request(kFactoryRequestLength, 0);
    m_config_protocol->CopyHeader(request.data());
    // Sub-code kFactoryMd5 with zero payload length: the 12-byte request is header plus code block
    // only.
    WriteCodeAndLength(request, kClassicHead, kCodeFactory, kFactoryMd5, 0);
    const int sent = BootloaderSendFactory(request.data(), kFactoryRequestLength);
    if (sent != 0)
    {
        CConsoleOut::Line(std::string(kError) + "Factory send failed! ret=" + std::to_string(sent) +
                          " GetMd5Cmd: " + CDataConvertUtil::BytesToHexString(request.data(), kFactoryRequestLength - 1));
        BootloaderCloseFactory();
        return sent;
    }
    std::vector<char> reply(kFactoryMd5Receive, 0);
    const int got = BootloaderReceiveFactory(reply.data(), kFactoryMd5Receive);
    // Closed right after one receive: the whole reply must come in that single read.
    BootloaderCloseFactory();
    // The 32 digits must be there: a shorter reply carries no checksum.
    if (got >= kFactoryMd5Reply && static_cast<unsigned char>(reply[0]) == kFileFollows)
    {
        std::memcpy(filemd5_array, reply.data() + 1, kMd5Digits);
        // Terminated so that filemd5_array can be read as a C string in the logs and by the
        // checksum comparison.
        filemd5_array[kMd5Digits] = 0;
        return 0;
    }
    CConsoleOut::Line(std::string(kError) + "Factory Receive File Md5 failed! ret = " + std::to_string(got) +
                      "  Receive datas: " +
                      CDataConvertUtil::BytesToHexString(reply.data(), std::min(got, static_cast<int>(reply.size()))));
    return -1;
}

// Opens and empties the image file, asks the factory server for the image and checks it against
// filemd5_array; no address is set here and the checksum it uses is the one
// BootloaderFactoryGetMd5 stored.
int CConfiguratorApi::BootloaderFactoryGetFiles()
{
    File file = OpenImage();
    if (!file)
    {
        CConsoleOut::Line(std::string(kError) + "Factory Write datas Open file : " + CBoard::Path(kRadioImage) +
                          " failed.");
        return -1;
    }
    std::vector<char> request(kFactoryRequestLength, 0);
    m_config_protocol->CopyHeader(request.data());
    WriteCodeAndLength(request, kClassicHead, kCodeFactory, kFactoryFile, 0);
    if (BootloaderSendFactory(request.data(), kFactoryRequestLength) != 0)
    {
        BootloaderCloseFactory();
        return -1;
    }
    std::vector<char> header(kFactoryHeaderLength, 0);
    const int got = BootloaderReceiveFactory(header.data(), kFactoryHeaderLength);
    // Status 0 stands in when nothing came, and it never equals kFileFollows.
    const int status = got > 0 ? static_cast<unsigned char>(header[0]) : 0;
    if (got != kFactoryHeaderLength || status != kFileFollows)
    {
        CConsoleOut::Line(std::string(kError) + "Factory Receive header failed, ret = " + std::to_string(got) +
                          ", FIle Status = " + std::to_string(status));
        BootloaderCloseFactory();
        return -1;
    }
    const int total = ReceiveImage(kFactoryLink, file.get(), status);
    // Closing the file pushes every written byte to disk before ImageMatches reads it by path.
    file.reset();
    if (total != kImageSize)
    {
        return -1;
    }
    std::string actual;
    if (!ImageMatches(actual))
    {
        CConsoleOut::Printf("%sGet file md5 is different from filemd5_array, \nget_md5: %s, filemd5_array: %s\n",
                                    kInfo, actual.c_str(),
                                    Logger::Escape(reinterpret_cast<const char*>(filemd5_array)).c_str());
        // Unlike ImageFromServer, no flash is queued here whatever the outcome; the caller only
        // gets 0 or -1.
        return -1;
    }
    CConsoleOut::Printf("%sFactory Receive Factory OK,receive bytes = %d,Get file md5 is the same with "
                        "filemd5_array, md5: %s,Next will download ro cc2640 ........\n",
                        kInfo, total, actual.c_str());
    return 0;
}

// The two lambdas keep the raw service pointer without owning it, so the module API may call them
// only while that object lives.
void CConfiguratorApi::InstallFactoryImageFetch(CConfiguratorApi* service)
{
    CKyvLoraApi::SetFactoryImageFetch({[service] { return service->BootloaderFactoryGetMd5(); },
                                       [service] { return service->BootloaderFactoryGetFiles(); }});
}
