#pragma once

#include <QString>

namespace korvena {

// The Home tab's texts: English plural forms always, Serbian on top of them for "sr".
class HomeTranslations
{
public:
    // Replaces what an earlier call installed.
    static void install(const QString &languageCode);
};

} // namespace korvena
