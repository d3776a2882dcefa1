// The one crossing between Qt's texts and the byte strings below the window: the locale's 8-bit
// encoding, the stand-in for the system code page.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

// The bytes of text in the locale's 8-bit encoding.
inline std::string ToLocalBytes(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The text of bytes in the locale's 8-bit encoding.
inline QString FromLocalBytes(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
