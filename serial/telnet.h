// The part of telnet that RFC 2217 rides on, in plain C++ with no socket:
// 0xFF (IAC) doubled in data both ways, the commands WILL, WONT, DO and
// DONT answered so that both ends agree on each option without a loop,
// and subnegotiations (IAC SB option ... IAC SE) handed over whole. What
// the far end sends is decoded piece by piece, as it arrives; what is to
// go out is appended to a buffer the caller sends.
//
// The options this end takes are given up front: asked to enable any other,
// it refuses; asked to disable one, it agrees. It asks for nothing by itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmor::serial {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;
} // namespace telnet

class Telnet {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Which options this end may enable on its side (it sends) and may let
    // the far end enable (it receives).
    struct Options {
        std::vector<std::uint8_t> local;
        std::vector<std::uint8_t> remote;
    };

    struct Events {
        // Data bytes, unescaped.
        std::function<void(std::span<const std::uint8_t>)> data;
        // An option's state changed: on this side (local) or the far side.
        std::function<void(std::uint8_t option, bool local, bool enabled)> option;
        // The bytes between IAC SB option and IAC SE, unescaped.
        std::function<void(std::uint8_t option, std::span<const std::uint8_t>)> subnegotiation;
    };

    Telnet(Options options, Events events);

    // Decodes what the far end sent; answers to its negotiation are
    // appended to the output.
    void receive(std::span<const std::uint8_t> bytes);

    // Appends data to the output with IAC doubled.
    void sendData(std::span<const std::uint8_t> bytes);
    // Asks for an option on this side (WILL) or the far side (DO); nothing
    // goes out when it is on already or asked for.
    void enableLocal(std::uint8_t option);
    void enableRemote(std::uint8_t option);
    // IAC SB option payload IAC SE, the payload escaped.
    void sendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload);

    bool localEnabled(std::uint8_t option) const { return local_[option].enabled; }
    bool remoteEnabled(std::uint8_t option) const { return remote_[option].enabled; }

    // What is to be sent, taken by the caller.
    Bytes takeOutput();
    // Back to the state of a new connection.
    void reset();

    // A subnegotiation longer than this is dropped whole: RFC 2217's are a
    // few bytes, and no far end may make this end hold more.
    static constexpr std::size_t kMaxSubnegotiation = 512;

private:
    struct Side {
        bool allowed = false;
        bool enabled = false;
        bool asked = false; // a WILL or DO of ours waits for its answer
    };
    enum class State { Data, Command, Negotiation, SbOption, SbData, SbIac };

    void negotiate(std::uint8_t command, std::uint8_t option);
    void answer(Side& side, std::uint8_t option, bool local, bool wantsOn);
    void ask(Side& side, std::uint8_t verb, std::uint8_t option);
    void command(std::uint8_t verb, std::uint8_t option);
    void flushData();

    Events events_;
    std::array<Side, 256> local_{};
    std::array<Side, 256> remote_{};
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t sbOption_ = 0;
    bool sbOverflow_ = false;
    Bytes sb_;
    Bytes data_;
    Bytes out_;
};

} // namespace velmor::serial
