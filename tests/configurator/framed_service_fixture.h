/*
 * Starts three framed server peers on loopback for slots 1 to 3 (outer, inner, data), each with
 * its own key. Writes their addresses into the UCI store and has the config singleton read it, so
 * the service connects to these peers. Gives the service a fresh protocol object and sets the key
 * reply timeout again in every test. Tests open and key a slot with OpenWithKey, then run the
 * receive thread between StartReceiving and StopReceiving. TearDown stops that thread before it
 * closes the slots, and stops the peers last.
 */
#ifndef KYV_TEST_CONFIGURATOR_FRAMED_SERVICE_FIXTURE_H
#define KYV_TEST_CONFIGURATOR_FRAMED_SERVICE_FIXTURE_H

// The configurator service in this process against three framed server
// peers on loopback (outer, inner, data), its store aimed at them.
#include "configurator/config_protocol_fixture.h"
#include "configurator/configurator_api.h"
#include "configurator/framed_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kyvtest {

class FramedServiceTest : public ConfigProtocolTest
{
protected:
    void SetUp() override
    {
        ConfigProtocolTest::SetUp();
        const char* names[3] = {"outer", "inner", "data"};
        for (int slot = 1; slot <= 3; ++slot)
        {
            // Each text is 16 characters, for example "Key of slot 2   ", and each slot gets a
            // different key.
            m_keys[slot - 1] = kyvsim::KeyFromText(std::string("Key of slot ") + char('0' + slot) + "   ");
            m_servers[slot - 1].reset(new kyvsim::framed::CFramedServer(names[slot - 1], m_keys[slot - 1]));
            ASSERT_TRUE(m_servers[slot - 1]->Start());
        }
        // The data slot is reached through the sniffer send address, so all three slots end up on
        // loopback peers.
        WriteUciStore(m_board, {{"SysServerIPOuter", "127.0.0.1"},
                                {"SysServerPortOuter", std::to_string(Server(1).Port())},
                                {"SysServerIPInner", "127.0.0.1"},
                                {"SysServerPortInner", std::to_string(Server(2).Port())},
                                {"KyvLoraPbZibSnifferSendip", "127.0.0.1"},
                                {"KyvLoraPbZibSnifferSendport", std::to_string(Server(3).Port())},
                                {"ApSendProtocolVersion", "21"}});
        CaptureOutput([] {
            CParametersConfig::GetInstance()->ReadSystemParas();
            CParametersConfig::GetInstance()->ReadKyvLoraParas();
        });
        m_service = CConfiguratorApi::GetInstance();
        // Counters from 1 in every test, however many ran before in this process.
        m_service->m_config_protocol.reset(new CConfigProtocol());
        const unsigned char lan[4] = {192, 168, 1, 20};
        m_service->m_config_protocol->Init(kGatewayMac, lan, 10);
        // Set in every SetUp, so a test that lowers it, such as to 300 ms, does not carry the
        // lower value into the next test.
        CConfiguratorApi::SetKeyReplyTimeoutMs(5000);
        // Clearing here leaves HasCall to see only the board calls made by the test body.
        m_board.ClearCalls();
    }

    void TearDown() override
    {
        // The receive thread is stopped and joined before the slots it reads are closed.
        CaptureOutput([&] {
            StopReceiving();
            for (char slot = 1; slot <= 3; ++slot)
            {
                CSocketTcp().CloseNew(slot);
            }
        });
        for (auto& server : m_servers)
        {
            server->Stop();
        }
    }

    // Slots count from 1, so slot 1 maps to m_servers[0]; only 1 to 3 are valid.
    kyvsim::framed::CFramedServer& Server(int slot) { return *m_servers[slot - 1]; }

    bool HasCall(const std::string& call) const
    {
        for (const std::string& made : m_board.Calls())
        {
            if (made == call)
            {
                return true;
            }
        }
        return false;
    }

    // Opens the slot and asks for its key, output captured.
    int OpenWithKey(char slot)
    {
        // Stays -1 if OpenSlot fails, so the key is then never requested; otherwise it takes
        // RequestAESKey's result.
        int result = -1;
        m_output += CaptureOutput([&] {
            if (m_service->OpenSlot(slot) == 0)
            {
                result = m_service->RequestAESKey(slot);
            }
        });
        return result;
    }

    void StartReceiving()
    {
        // The run flag must be 1 before the thread starts; StopReceiving clears it and then joins.
        m_service->SetRunFlag(m_service->m_tid_flag_receive, 1);
        ASSERT_EQ(m_service->StartThreadReceiveDatas(), 0);
    }

    void StopReceiving()
    {
        m_service->SetRunFlag(m_service->m_tid_flag_receive, 0);
        m_service->JoinThreadReceiveDatas();
    }

    Bytes StoredKey(unsigned char slot)
    {
        unsigned char key[16];
        CParametersConfig::GetInstance()->GetAESKey(key, slot);
        return Bytes(key, key + 16);
    }

    std::unique_ptr<kyvsim::framed::CFramedServer> m_servers[3];
    kyvsim::Key m_keys[3];
    CConfiguratorApi* m_service = nullptr;
};

} // namespace kyvtest

#endif
