// The one crossing between Qt's texts and the byte strings below the window: the locale's 8-bit
// encoding, the stand-in for the system code page.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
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

// Local bytes as the page declares them (charset=iso-8859-1): each character of Latin-1 as its one
// byte, every other one as an HTML numeric character reference ("&#8364;" for the euro sign).
// Nothing else is escaped: markup typed on purpose stays markup.
inline std::string ToPageBytes(const std::string& localBytes) {
    std::string page;
    for (const char32_t c : FromLocalBytes(localBytes).toUcs4()) {
        if (c <= 0xFF)
            page += static_cast<char>(c);
        else
            page += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
    }
    return page;
}
