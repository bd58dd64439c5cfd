#pragma once

#include <QString>

namespace korvena {

// One watched reader and whether a card was found in it at the last look.
struct CardReaderState
{
    QString name;
    bool hasCard = false;
};

} // namespace korvena
