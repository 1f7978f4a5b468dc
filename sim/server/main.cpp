// kyv_server_peer: the server's side of protocol 15.1.43 for tests and demos.
//   decode  [key options] HEX...                decode packets given as hex
//   listen  --port P --mac MAC [--count N] [--seconds S] [--answer]
//                                               print the gateway's packets
//   publish --port P --mac MAC --code C [--kind K] [--payload HEX]
//           [--encryption E] [--seq N]          send one packet to the gateway
//   publish --port P --mac MAC --key-reply TEXT send a key reply
// Common: --host H (127.0.0.1), --user U, --password W,
//         --session-key TEXT (16 characters: the key the gateway holds in slot 4).
#include "server/peer_client.h"
#include "server/server_codec.h"
#include "server/server_payloads.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using namespace kyvsim;

namespace {

// Returns 2 so callers can end with `return Usage()` as their exit code.
int Usage()
{
    std::fprintf(stderr,
                 "usage: kyv_server_peer decode|listen|publish [options]\n"
                 "  decode [--session-key K] HEX...\n"
                 "  listen --port P --mac MAC [--count N] [--seconds S] [--answer] [--session-key K]\n"
                 "  publish --port P --mac MAC (--code C [--kind K] [--payload HEX] [--encryption E] [--seq N]"
                 " | --key-reply K)\n"
                 "  common: --host H --user U --password W\n");
    return 2;
}

// Option names are stored with their dashes, as given; `rest` holds every argument that is not an
// option or its value, such as the hex packets for decode.
struct Options
{
    std::map<std::string, std::string> values;
    std::vector<std::string> rest;
    bool Has(const std::string& name) const { return values.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = "") const
    {
        auto found = values.find(name);
        return found == values.end() ? fallback : found->second;
    }
    long Number(const std::string& name, long fallback) const
    {
        // Base 0 lets a number be written as "0x10", "16" or octal "020"; text that is not a
        // number gives 0.
        return Has(name) ? std::strtol(Get(name).c_str(), nullptr, 0) : fallback;
    }
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    // Starts at 2 because argv[1] is the command.
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--answer")
        {
            // --answer is the only option that takes no value; any other "--" argument consumes
            // the next one as its value, even if it too starts with "--", and a repeated option
            // keeps its last value.
            options.values[arg] = "1";
        }
        else if (arg.rfind("--", 0) == 0)
        {
            // An option with no value after it fails the whole parse, which main turns into the
            // usage text.
            if (i + 1 >= argc)
            {
                return false;
            }
            options.values[arg] = argv[++i];
        }
        else
        {
            options.rest.push_back(arg);
        }
    }
    return true;
}

bool SetUpCodec(const Options& options, Codec& codec)
{
    if (!options.Has("--session-key"))
    {
        // Without --session-key the codec keeps the key it starts with.
        return true;
    }
    const std::string text = options.Get("--session-key");
    // Exactly 16 characters are required, since KeyFromText would silently zero-fill a shorter
    // text.
    if (text.size() != 16)
    {
        std::fprintf(stderr, "--session-key needs 16 characters\n");
        return false;
    }
    codec.SetSessionKey(KeyFromText(text));
    return true;
}

void PrintPacket(const Codec& codec, const Bytes& bytes, Packet* decoded)
{
    Packet packet;
    std::string error;
    if (codec.Decode(bytes, packet, error))
    {
        std::printf("%s\n", Describe(packet).c_str());
        // The caller's packet is written only on a successful decode, so on failure it keeps
        // whatever it held.
        if (decoded != nullptr)
        {
            *decoded = packet;
        }
    }
    else
    {
        std::printf("undecodable (%s): %s\n", error.c_str(), Hex(bytes).c_str());
    }
    // Flushed per packet so a reader on a pipe sees each line at once.
    std::fflush(stdout);
}

int Decode(const Options& options)
{
    Codec codec;
    if (!SetUpCodec(options, codec))
    {
        return 2;
    }
    for (const std::string& text : options.rest)
    {
        Bytes bytes;
        // Stops at the first argument that is not hex, after the ones before it were already
        // printed.
        if (!ParseHex(text, bytes))
        {
            std::fprintf(stderr, "not hex: %s\n", text.c_str());
            return 2;
        }
        PrintPacket(codec, bytes, nullptr);
    }
    return 0;
}

bool Open(const Options& options, PeerClient& client)
{
    // Both are required here, so the 1883 fallback below only matters if --port is present but not
    // a number.
    if (!options.Has("--port") || !options.Has("--mac"))
    {
        Usage();
        return false;
    }
    if (!client.Connect(options.Get("--host", "127.0.0.1"), static_cast<int>(options.Number("--port", 1883)),
                        options.Get("--user"), options.Get("--password")))
    {
        std::fprintf(stderr, "cannot connect to the broker\n");
        return false;
    }
    return true;
}

uint64_t NowMs()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

// The server's answers to the gateway's own packets.
void Answer(PeerClient& client, Codec& codec, const std::string& down, const Packet& packet, uint64_t& sequence)
{
    Packet reply;
    // The answer is built with the next sequence number, and the counter only advances when an
    // answer is actually made, so answers are numbered 1, 2, 3 without gaps.
    if (MakeAnswer(packet, codec.SessionKey(), NowMs(), sequence + 1, reply))
    {
        ++sequence;
        client.Publish(down, codec.Encode(reply), 1);
    }
}

int Listen(const Options& options)
{
    Codec codec;
    // The process id keeps the client id of each running peer distinct at the broker.
    PeerClient client("kyv-server-peer-" + std::to_string(getpid()));
    if (!SetUpCodec(options, codec) || !Open(options, client))
    {
        return 1;
    }
    const std::string mac = options.Get("--mac");
    if (!client.Subscribe(UpTopic(mac)))
    {
        std::fprintf(stderr, "subscription refused\n");
        return 1;
    }
    std::printf("listening on %s\n", UpTopic(mac).c_str());
    std::fflush(stdout);
    // A count of 0 means no limit; without --seconds the loop ends after 60 seconds.
    const long count = options.Number("--count", 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.Number("--seconds", 60));
    long seen = 0;
    uint64_t sequence = 0;
    while ((count == 0 || seen < count) && std::chrono::steady_clock::now() < end)
    {
        Bytes payload;
        std::string topic;
        // The 200 ms wait bounds how late the deadline check can run when nothing arrives.
        if (!client.NextMessage(payload, topic, 200))
        {
            continue;
        }
        std::vector<Bytes> packets;
        std::string error;
        // On a split failure the packets found before the bad offset are still in `packets` and
        // are printed below.
        if (!SplitPackets(payload, packets, error))
        {
            std::printf("unsplittable message (%s): %s\n", error.c_str(), Hex(payload).c_str());
        }
        for (const Bytes& bytes : packets)
        {
            Packet packet;
            PrintPacket(codec, bytes, &packet);
            if (options.Has("--answer"))
            {
                Answer(client, codec, DownTopic(mac), packet, sequence);
            }
            // Counts packets, not MQTT messages, and the limit is checked only between messages,
            // so one message with several packets can take `seen` past --count.
            ++seen;
        }
    }
    return 0;
}

int Publish(const Options& options)
{
    Codec codec;
    PeerClient client("kyv-server-peer-" + std::to_string(getpid()));
    if (!SetUpCodec(options, codec))
    {
        return 2;
    }
    Packet packet;
    // --key-reply wins when both it and --code are given; --seq defaults to 1.
    if (options.Has("--key-reply"))
    {
        const std::string key = options.Get("--key-reply");
        if (key.size() != 16)
        {
            std::fprintf(stderr, "--key-reply needs 16 characters\n");
            return 2;
        }
        packet = MakeKeyReply(KeyFromText(key), static_cast<uint64_t>(options.Number("--seq", 1)));
    }
    else if (options.Has("--code"))
    {
        Bytes payload;
        if (!ParseHex(options.Get("--payload"), payload))
        {
            std::fprintf(stderr, "--payload is not hex\n");
            return 2;
        }
        // The kind defaults to kKindRequest and the encryption byte to 0, which IsPlain treats as
        // unencrypted.
        packet = MakeServerPacket(static_cast<uint8_t>(options.Number("--code", 0)),
                                  static_cast<uint8_t>(options.Number("--kind", kKindRequest)), payload,
                                  static_cast<uint8_t>(options.Number("--encryption", 0)),
                                  static_cast<uint64_t>(options.Number("--seq", 1)));
    }
    else
    {
        return Usage();
    }
    Bytes mac;
    // The packet's MAC is set only from exactly six bytes of hex, while the topic uses the --mac
    // text as written.
    if (ParseHex(options.Get("--mac"), mac) && mac.size() == 6)
    {
        packet.mac = mac;
    }
    // The broker is contacted only after the options have produced a packet, so bad options fail
    // without a connection.
    if (!Open(options, client))
    {
        return 1;
    }
    const Bytes bytes = codec.Encode(packet);
    if (!client.Publish(DownTopic(options.Get("--mac")), bytes, 1))
    {
        std::fprintf(stderr, "publish failed\n");
        return 1;
    }
    // Waits for the broker's acknowledgement so the process does not exit, and destroy the client,
    // before the packet has left.
    if (!client.WaitPublished())
    {
        std::fprintf(stderr, "the broker did not take the packet\n");
        return 1;
    }
    std::printf("published %s\n", Hex(bytes).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        return Usage();
    }
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        return Usage();
    }
    // ParseOptions has already skipped argv[1], so the command is read here on its own.
    const std::string command = argv[1];
    if (command == "decode")
    {
        return Decode(options);
    }
    if (command == "listen")
    {
        return Listen(options);
    }
    if (command == "publish")
    {
        return Publish(options);
    }
    return Usage();
}
