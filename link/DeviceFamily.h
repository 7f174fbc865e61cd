#pragma once

// The two device families and the codes of the frames they understand.

#include <QtGlobal>

// Device type codes of the two families.
inline constexpr quint8 kDeviceType82 = 0x82;
inline constexpr quint8 kDeviceType78 = 0x78;

// Reply codes (high nibble of a reply header).
inline constexpr quint8 kReplyOk = 0xF0;
inline constexpr quint8 kReplyRefused = 0xE0;

// Command codes.
inline constexpr quint8 kCmdIdentify = 0x10;
inline constexpr quint8 kCmdRestart82 = 0x20;
inline constexpr quint8 kCmdWriteConfig = 0x50;
inline constexpr quint8 kCmdReadConfig = 0x70;
inline constexpr quint8 kCmdCommandLine = 0x80;
inline constexpr quint8 kCmdPathFile = 0xA0;
inline constexpr quint8 kCmdApply = 0xB0;
inline constexpr quint8 kCmdFile = 0xC0;
inline constexpr quint8 kCmdRestart78 = 0xD0;
