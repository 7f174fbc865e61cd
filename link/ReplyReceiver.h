#pragma once

#include "link/DeviceLink.h"

// Frames begin with this byte; inside a frame it is sent twice.
inline constexpr quint8 kStartByte = 0x02;

// The reader of one reply frame, a byte at a time: the unescaping layer
// (a lone start byte begins a new frame, a doubled one is data) and the frame
// layer (header, length, payload, check). The header code, the length and the
// payload land where the owner says, as soon as they are known.
class DeviceLink::ReplyReceiver
{
public:
    enum class Outcome { Incomplete, Complete, BadCheck };

    ReplyReceiver(quint8 &code, int &length, quint8 *payload)
        : m_code(code), m_length(length), m_payload(payload)
    {
    }

    Outcome Feed(quint8 b)
    {
        if (m_pending) {
            m_pending = false;
            if (b != kStartByte)
                m_state = State::Header; // a new frame begins; anything partial is dropped
        } else if (b == kStartByte) {
            m_pending = true;
            return Outcome::Incomplete;
        }

        m_check ^= b;
        switch (m_state) {
        case State::Idle:
            break;
        case State::Header:
            if ((b & 0xE0) == 0xE0) {
                m_code = b & 0xF0;
                m_check = b;
                m_index = 0;
                m_length = b & 0x03;
                if (b & 0x08)
                    m_state = State::LengthHigh;
                else if (b & 0x04)
                    m_state = State::Length;
                else
                    m_state = m_length != 0 ? State::Payload : State::Check;
            } else {
                m_state = State::Idle;
            }
            break;
        case State::LengthHigh:
            m_length += b * 256;
            if (m_length > kReplyCapacity) {
                // Already too long whatever the low byte: refused now, so the
                // owner's length never shows more than the buffer holds, even
                // when the line falls silent here.
                m_length = 0;
                m_state = State::Idle;
            } else {
                m_state = State::Length;
            }
            break;
        case State::Length:
            m_length += b;
            if (m_length > kReplyCapacity) {
                // More than any reply we ask for and more than the buffer
                // holds: not a frame we accept. Wait for a new start byte.
                m_length = 0;
                m_state = State::Idle;
            } else {
                m_state = m_length == 0 ? State::Check : State::Payload;
            }
            break;
        case State::Payload:
            m_payload[m_index++] = b;
            if (m_index == m_length)
                m_state = State::Check;
            break;
        case State::Check:
            return m_check == 0 ? Outcome::Complete : Outcome::BadCheck;
        }
        return Outcome::Incomplete;
    }

private:
    enum class State { Idle, Header, LengthHigh, Length, Payload, Check };

    quint8 &m_code;
    int &m_length;
    quint8 *m_payload;
    State m_state = State::Idle;
    bool m_pending = false; // a lone start byte waits for its successor
    quint8 m_check = 0;
    int m_index = 0;
};
