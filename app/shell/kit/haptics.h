#pragma once
// The four feedback calls of the app. The desktop has no haptic engine, so each call only
// records its kind (tests read the record).
#include <vector>

#include <QString>

namespace tv {

enum class HapticKind { lightImpact, mediumImpact, heavyImpact, selectionClick };

QString toString(HapticKind kind);

void tapFeedback();       // light impact
void selectionFeedback(); // selection click
void warningFeedback();   // medium impact
void errorFeedback();     // heavy impact

class HapticRecord {
public:
    static const std::vector<HapticKind> &kinds();
    static void clear();
    static void add(HapticKind kind);
};

} // namespace tv
