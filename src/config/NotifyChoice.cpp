#include "config/NotifyChoice.h"

#include <iterator>
#include <optional>
#include <span>

#include "platform/Text.h"

namespace {

const SettingWord<NotifyKind> kKindWords[] = {{"change", NotifyKind::Change},
                                              {"failure", NotifyKind::Failure},
                                              {"recovery", NotifyKind::Recovery},
                                              {"offline", NotifyKind::Offline}};

std::span<const SettingWord<NotifyKind>> KindWords() {
    return kKindWords;
}

}  // namespace

const char* NotifyKindWord(NotifyKind kind) {
    return WordOf(kind, KindWords());
}

NotifyChoice NotifyChoice::Usual() {
    NotifyChoice usual;
    usual.Add(NotifyKind::Change);
    usual.Add(NotifyKind::Failure);
    usual.Add(NotifyKind::Recovery);
    return usual;
}

std::string NotifyChoice::Text() const {
    std::string text;
    for (const SettingWord<NotifyKind>& word : KindWords())
        if (Has(word.value)) text += (text.empty() ? "" : ",") + std::string(word.word);
    return text;
}

std::string NotifyKindWords() {
    return AllowedWords(KindWords());
}

std::string ParseNotifyChoice(const std::string& text, NotifyChoice& choice) {
    NotifyChoice read;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        if (TrimBlanks(item).empty()) continue;
        const std::optional<NotifyKind> kind = ReadSettingWord(item, KindWords());
        if (!kind) return std::string(TrimBlanks(item));
        read.Add(*kind);
    }
    choice = read;
    return "";
}
