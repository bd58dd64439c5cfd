/*
 * Turns a data kind into its folder name and, through that, into the prefixed text of toString().
 */
#include "models/data/data_type.h"

namespace korvena {

std::string DataTypeX::name(DataType type)
{
    switch (type) {
    case DataType::outbox: return "outbox";
    case DataType::response: return "response";
    case DataType::bad: return "bad";
    case DataType::trash: return "trash";
    }
    return {};
}

std::string toString(DataType type)
{
    return "DataType." + DataTypeX::name(type);
}

} // namespace korvena
