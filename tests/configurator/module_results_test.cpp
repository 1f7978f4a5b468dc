// What the servers get once a module has run a record or a tag has answered
// a command: acknowledgements of tag commands, record results by kind and
// send-protocol version, and the results that carry module data.
#include "configurator/config_protocol_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kyvtest {
namespace {

// Software byte 2 'S' with byte 3 below 2: an old gate module.
constexpr unsigned char kOldGateVersion[6] = {0x41, 0x53, 0x53, 0x01, 0x00, 0x00};

// Drives the config protocol's module-result handlers directly, keeping their console output in
// m_output so tests can search it.
class ModuleResultsTest : public ConfigProtocolTest
{
protected:
    // Returns HandleKyvLoraAck's result for the record and its length; the default identifier is
    // the six bytes the acknowledgement tests expect to find copied into the outgoing frame.
    int Ack(const Bytes& record, const Bytes& identifier = {0x00, 0x00, 0x11, 0x22, 0x33, 0x44})
    {
        int result = 0;
        m_output += CaptureOutput([&] {
            result = m_protocol->HandleKyvLoraAck(record.data(), static_cast<int>(record.size()), identifier.data());
        });
        return result;
    }

    // Sets and confirms the channel number on the parameters singleton and drops the output; the
    // record-result cases use 2 and 4, and every slave case sets 4.
    static void Channels(signed char channels)
    {
        CaptureOutput([channels] {
            CParametersConfig::GetInstance()->SetKyv1pChannelNumber(channels);
            CParametersConfig::GetInstance()->ConfirmKyv1pChannelNumber();
        });
    }
};

// For send-protocol 18 the frame is 20 bytes with the identifier at 12, for 19 it is 26 bytes with
// the identifier at 18; in both, the byte after the identifier is the record's third byte, 0x07.
TEST_F(ModuleResultsTest, TagCommandAcknowledgementCarriesIdentifierAndValue)
{
    const Bytes id{0x00, 0x00, 0x11, 0x22, 0x33, 0x44};
    struct Case
    {
        unsigned char version;
        size_t size;
        size_t at; // where the identifier goes
    };
    for (const Case& c : {Case{18, 20, 12}, Case{19, 26, 18}})
    {
        SCOPED_TRACE(static_cast<int>(c.version));
        UseSendProtocol(c.version);
        // Each record's last byte is the sum of the bytes before it: 0x02+0x01+0x07+0x00 = 0x0A
        // and 0x02+0x00+0x07+0x00 = 0x09; the records differ only in their second byte and so in
        // their sum.
        ASSERT_EQ(Ack({0x02, 0x01, 0x07, 0x00, 0x0A}), 0);
        ASSERT_EQ(Ack({0x02, 0x00, 0x07, 0x00, 0x09}), 0);
        const std::vector<Bytes> sent = TakeSendQueue();
        ASSERT_EQ(sent.size(), 2u);
        for (const Bytes& frame : sent)
        {
            ASSERT_EQ(frame.size(), c.size);
            EXPECT_EQ(Bytes(frame.begin() + static_cast<long>(c.at), frame.begin() + static_cast<long>(c.at) + 6), id);
            EXPECT_EQ(frame[c.at + 6], 0x07);
        }
        // Acknowledgement and negative acknowledgement differ.
        EXPECT_NE(sent[0], sent[1]);
    }
    // m_output spans both passes; the length 26 in this line comes from the version-19 pass.
    EXPECT_NE(m_output.find("<DEBUG>\t<Configurator>\tHandleKyvLoraAck push back send length: 26\tdatas: "),
              std::string::npos);
}

TEST_F(ModuleResultsTest, TagCommandAcknowledgementRefusals)
{
    UseSendProtocol(18);
    struct Case
    {
        const char* name;
        const unsigned char* version;
        Bytes record;
        int result;
        std::string line;
    };
    // With the old gate version an identifier of 2 is still accepted but 6 is refused; the
    // wrong-sum case carries 0x0B where 0x02+0x01+0x07+0x00 gives 0x0A; two bytes fall below the
    // three-byte minimum. The first case's empty line is found at offset 0 of any output.
    const Case cases[] = {
        {"old gate, id 2", kOldGateVersion, {0x02, 0x01, 0x07, 0x00, 0x0A}, 0, ""},
        {"old gate, id 6", kOldGateVersion, {0x06, 0x01, 0x07, 0x00, 0x0E}, -1,
         "<ERROR>\t<Configurator>\tHandleKyvLoraAck false , ID = 06, Flag = 01!\n"},
        {"wrong sum", kPlainFormVersion, {0x02, 0x01, 0x07, 0x00, 0x0B}, -1,
         "<ERROR>\t<Configurator>\tHandleKyvLoraAck checksum false, check_sum_raw=0b, check_sum=0a!\n"},
        {"two bytes", kPlainFormVersion, {0x02, 0x01}, -1, "<ERROR>\t<Configurator>\tHandleKyvLoraAck datas length < 3!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // InitVersion follows each version change so the protocol works from this case's version,
        // not the previous case's.
        UseSoftwareVersion(c.version);
        m_protocol->InitVersion();
        // Cleared per case so each expected line must come from that case's own call.
        m_output.clear();
        EXPECT_EQ(Ack(c.record), c.result);
        // A frame is queued exactly when the record is accepted.
        EXPECT_EQ(TakeSendQueue().size(), c.result == 0 ? 1u : 0u);
        EXPECT_NE(m_output.find(c.line), std::string::npos) << m_output;
    }
}

// Record results by kind, module and version: which queue gets what.
TEST_F(ModuleResultsTest, RecordResultsByKindAndVersion)
{
    // Which queue, if any, a case expects exactly one frame in.
    enum class Queue
    {
        None,
        Send,
        Through,
    };
    struct Case
    {
        const char* name;
        int kind;
        bool slave;
        bool ok;
        unsigned char version;
        signed char channels;
        int result;
        Queue queue;
        size_t size;   // classic or new frames: their size
        Bytes tail;    // framed results: their last bytes
    };
    // Classic kinds give a whole frame of 26 bytes at version 19, 20 bytes at 18 and nothing at
    // 21; kind 58 gives nothing at 20, while the framed results at 21 end in their result bytes.
    // Download with four channels on the master queues nothing; the slave upgrade and kind 51
    // return -1.
    const Case cases[] = {
        {"classic kind at v 19", 20, false, true, 19, 2, 0, Queue::Send, 26, {}},
        {"classic kind at v 18", 41, false, false, 18, 2, 0, Queue::Send, 20, {}},
        {"classic kind at v 21: nothing", 20, false, true, 21, 2, 0, Queue::None, 0, {}},
        {"slave classic kind at v 18", 53, true, true, 18, 4, 0, Queue::Through, 20, {}},
        {"wireless failed at v 21", 57, false, false, 21, 2, 0, Queue::Send, 0, {0x53, 0x02, 0x01, 0x00, 0x00, 0x00}},
        {"slave self-check at v 21", 61, true, true, 21, 4, 0, Queue::Through, 0, {0x57, 0x02, 0x01, 0x01, 0x01, 0x00}},
        {"framed kind at v 20: nothing", 58, false, true, 20, 2, 0, Queue::None, 0, {}},
        {"download, single module", 49, false, true, 21, 2, 0, Queue::Send, 0, {0x60, 0x02, 0x01, 0x00, 0x01, 0x00}},
        {"download, master before the slave", 49, false, true, 21, 4, 0, Queue::None, 0, {}},
        {"download at v 18", 49, false, true, 18, 2, 0, Queue::Send, 20, {}},
        {"upgrade", 67, false, true, 21, 2, 0, Queue::Send, 0, {0x66, 0x02, 0x01, 0x01, 0x00}},
        {"slave upgrade", 67, true, true, 21, 4, -1, Queue::None, 0, {}},
        {"kind without a result", 51, false, true, 21, 2, -1, Queue::None, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseSendProtocol(c.version);
        Channels(c.channels);
        int result = 0;
        m_output += CaptureOutput([&] {
            // Slave cases go through HandleKyvLoraAck2Through, all others through
            // HandleKyvLoraAck2.
            result = c.slave ? m_protocol->HandleKyvLoraAck2Through(c.kind, c.ok) : m_protocol->HandleKyvLoraAck2(c.kind, c.ok);
        });
        EXPECT_EQ(result, c.result);
        const std::vector<Bytes> sent = TakeSendQueue();
        // Both queues are drained in every case, so a frame from one case cannot be counted in the
        // next.
        const std::vector<Bytes> through = TakeSendQueue(true);
        EXPECT_EQ(sent.size(), c.queue == Queue::Send ? 1u : 0u);
        EXPECT_EQ(through.size(), c.queue == Queue::Through ? 1u : 0u);
        const std::vector<Bytes>& got = c.queue == Queue::Send ? sent : through;
        // An empty queue where a frame was expected has already failed above; skipping keeps
        // got[0] from being read.
        if (c.queue == Queue::None || got.empty())
        {
            continue;
        }
        // A non-zero size means the whole frame's size is checked; size 0 means the frame's last
        // bytes are compared with tail instead.
        if (c.size != 0)
        {
            EXPECT_EQ(got[0].size(), c.size);
        }
        else
        {
            ASSERT_GE(got[0].size(), c.tail.size());
            EXPECT_EQ(Bytes(got[0].end() - static_cast<long>(c.tail.size()), got[0].end()), c.tail);
        }
    }
    // The slave upgrade's -1 comes with this error line.
    EXPECT_NE(m_output.find("<ERROR>\t<Configurator>\tSlave HandleKyvLoraAck2Through false ack!"), std::string::npos);
}

TEST_F(ModuleResultsTest, ModuleDataResultsOnlyFromVersion21)
{
    // Thirteen bytes, and 13 is the length passed with them.
    const Bytes frame{0x66, 0x6C, 0x11, 0x22, 0x33, 0x44, 0x02, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
    UseSendProtocol(20);
    int result = -1;
    // Before version 21, kind 59 still returns 0 but queues nothing.
    m_output += CaptureOutput([&] { result = m_protocol->HandleKyvLoraAck3(59, frame.data(), 13, 0, true); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(TakeSendQueue().empty());
    UseSendProtocol(21);
    // At version 21 the same call queues one frame.
    m_output += CaptureOutput([&] { result = m_protocol->HandleKyvLoraAck3(59, frame.data(), 13, 1, true); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TakeSendQueue().size(), 1u);
    // Kind 60 is refused with -1 and an error line.
    m_output += CaptureOutput([&] { result = m_protocol->HandleKyvLoraAck3(60, frame.data(), 13, 0, true); });
    EXPECT_EQ(result, -1);
    EXPECT_NE(m_output.find("<ERROR>\t<Configurator>\tHandleKyvLoraAck3 false ack!"), std::string::npos);
}

} // namespace
} // namespace kyvtest
