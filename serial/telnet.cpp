/*
 * Turns a telnet byte stream into plain data, option changes and subnegotiations, and builds the
 * bytes to send back. receive() runs each byte through a state machine that hands its results to
 * the Events callbacks. Replies, requests and outgoing data all collect in one buffer in the order
 * they were made, and nothing leaves until the caller fetches it with takeOutput(). Negotiation
 * keeps one record per option and side, which answer() and ask() share to tell a reply from a new
 * request.
 */
#include "serial/telnet.h"

#include <utility>

namespace velmor::serial {

using namespace telnet;

Telnet::Telnet(Options options, Events events) : events_(std::move(events)) {
    for (std::uint8_t o : options.local)
        local_[o].allowed = true;
    for (std::uint8_t o : options.remote)
        remote_[o].allowed = true;
}

void Telnet::reset() {
    // The allowed flags survive, including those that ask() has added since construction.
    for (Side& s : local_)
        s.enabled = s.asked = false;
    for (Side& s : remote_)
        s.enabled = s.asked = false;
    state_ = State::Data;
    sb_.clear();
    data_.clear();
    out_.clear();
    sbOverflow_ = false;
}

// The state lives in members, so a command or subnegotiation may be split anywhere between two
// calls.
void Telnet::receive(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        switch (state_) {
        case State::Data:
            if (b == kIac)
                state_ = State::Command;
            else
                data_.push_back(b);
            break;
        case State::Command:
            if (b == kIac) {
                data_.push_back(b);
                state_ = State::Data;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                state_ = State::Negotiation;
            } else if (b == kSb) {
                state_ = State::SbOption;
            } else {
                state_ = State::Data; // NOP, GA, a stray SE and the rest: nothing to do
            }
            break;
        case State::Negotiation:
            // Data that came before the command is delivered first, so the callbacks keep the
            // order of the stream.
            flushData();
            negotiate(verb_, b);
            state_ = State::Data;
            break;
        case State::SbOption:
            sbOption_ = b;
            sb_.clear();
            sbOverflow_ = false;
            state_ = State::SbData;
            break;
        case State::SbData:
            if (b == kIac)
                state_ = State::SbIac;
            else if (sb_.size() < kMaxSubnegotiation)
                sb_.push_back(b);
            else
                sbOverflow_ = true;
            break;
        case State::SbIac:
            if (b == kIac) {
                // The limit counts unescaped bytes: a doubled IAC takes one place of the 512.
                if (sb_.size() < kMaxSubnegotiation)
                    sb_.push_back(b);
                else
                    sbOverflow_ = true;
                state_ = State::SbData;
            } else if (b == kSe) {
                flushData();
                if (!sbOverflow_ && events_.subnegotiation)
                    events_.subnegotiation(sbOption_, sb_);
                sb_.clear();
                state_ = State::Data;
            } else {
                // A command inside a subnegotiation: the far end broke it
                // off. It is dropped and the command read as one.
                sb_.clear();
                state_ = State::Command;
                // The byte is read again in the Command state, which never recurses, so this goes
                // one level deep. After IAC SB 44 1 IAC, a 251 becomes the verb WILL.
                receive(std::span(&b, 1));
                continue;
            }
            break;
        }
    }
    flushData();
}

void Telnet::flushData() {
    if (data_.empty())
        return;
    // The buffer is emptied before the callback runs, so a handler that calls back into this
    // object cannot disturb the bytes it is reading.
    Bytes data;
    data.swap(data_);
    if (events_.data)
        events_.data(data);
}

// The far end asks (or tells): an answer goes out only where the state
// changes, so that two ends never echo each other for ever.
void Telnet::negotiate(std::uint8_t verb, std::uint8_t option) {
    switch (verb) {
    case kDo:
        answer(local_[option], option, true, true);
        break;
    case kDont:
        answer(local_[option], option, true, false);
        break;
    case kWill:
        answer(remote_[option], option, false, true);
        break;
    case kWont:
        answer(remote_[option], option, false, false);
        break;
    default:
        break;
    }
}

void Telnet::answer(Side& side, std::uint8_t option, bool local, bool wantsOn) {
    const std::uint8_t yes = local ? kWill : kDo;
    const std::uint8_t no = local ? kWont : kDont;
    // Any answer settles our request, a refusal too, so the mark is cleared before the early
    // returns.
    const bool wasAsked = std::exchange(side.asked, false);
    if (wantsOn) {
        if (side.enabled)
            return;
        if (!side.allowed) {
            command(no, option);
            return;
        }
        side.enabled = true;
        // An unasked DO 3 for an allowed option sends WILL 3; after our own WILL 3 the same DO is
        // the reply and sends nothing.
        if (!wasAsked)
            command(yes, option);
    } else {
        if (!side.enabled && !wasAsked)
            return;
        // Off from on is acknowledged; the refusal of our own request is
        // the answer to it and needs none.
        if (std::exchange(side.enabled, false))
            command(no, option);
    }
    if (events_.option)
        events_.option(option, local, side.enabled);
}

void Telnet::enableLocal(std::uint8_t option) {
    ask(local_[option], kWill, option);
}

void Telnet::enableRemote(std::uint8_t option) {
    ask(remote_[option], kDo, option);
}

void Telnet::ask(Side& side, std::uint8_t verb, std::uint8_t option) {
    if (side.enabled || side.asked)
        return;
    // Without this, answer() would refuse the far end's agreement to our own request.
    side.allowed = true;
    side.asked = true;
    command(verb, option);
}

void Telnet::command(std::uint8_t verb, std::uint8_t option) {
    out_.insert(out_.end(), {kIac, verb, option});
}

// The bytes 1, 255, 2 go out as 1, 255, 255, 2.
void Telnet::sendData(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        out_.push_back(b);
        if (b == kIac)
            out_.push_back(kIac);
    }
}

void Telnet::sendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) {
    // The framing bytes bypass sendData(), which would double their IAC and turn them into data.
    out_.insert(out_.end(), {kIac, kSb, option});
    sendData(payload);
    out_.insert(out_.end(), {kIac, kSe});
}

Telnet::Bytes Telnet::takeOutput() {
    Bytes out;
    out.swap(out_);
    return out;
}

} // namespace velmor::serial
