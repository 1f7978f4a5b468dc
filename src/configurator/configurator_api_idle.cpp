// Thread bodies whose work other parts of the service bring (heartbeat
// senders, discovery, result forwarding, downloads, the classic
// dispatcher). Until each part lands its thread runs and idles on its run
// flag, so starting and stopping the service behaves as it will.
#include "configurator/configurator_api.h"

#include "configurator/configurator_console.h"

namespace {

// How often an idle loop looks at its flag when nothing wakes it.
constexpr int kIdleLookMs = 1000;

} // namespace

int CConfiguratorApi::IdleWhile(const std::atomic<uint8_t>& flag)
{
    while (flag != 0)
    {
        Pause(flag, kIdleLookMs);
    }
    return 0;
}

int CConfiguratorApi::ThreadTimer()
{
    return IdleWhile(m_tid_flag_timer);
}

int CConfiguratorApi::ThreadTimerInnerHeart()
{
    return IdleWhile(m_tid_flag_timer);
}

int CConfiguratorApi::ThreadTimerDataHeart()
{
    return IdleWhile(m_tid_flag_timer);
}

int CConfiguratorApi::ThreadHandle()
{
    return IdleWhile(m_tid_flag_timer);
}

int CConfiguratorApi::ThreadHandleOuter()
{
    return IdleWhile(m_tid_flag_timer);
}

int CConfiguratorApi::ThreadHandleInner()
{
    return IdleWhile(m_tid_flag_timer);
}

int CConfiguratorApi::ThreadSearch()
{
    return IdleWhile(m_tid_flag_search);
}

// No request starts a download yet.
int CConfiguratorApi::ThreadAPSystemUpgradeDownload()
{
    return -1;
}

int CConfiguratorApi::ThreadBootloaderThrough()
{
    return -1;
}


int CConfiguratorApi::Unpackage(char* data, int& length, char*, int& replyLength)
{
    ConfiguratorConsole::Line(std::string(ConfiguratorConsole::kDebug) +
                              "Receive datas: " + ConfiguratorConsole::Hex(data, length));
    ConfiguratorConsole::Line(std::string(ConfiguratorConsole::kError) +
                              "Classic server requests are not handled in this version");
    replyLength = 0;
    return -1;
}
