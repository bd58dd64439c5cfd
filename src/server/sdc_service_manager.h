#pragma once

#include <QCoroTask>

namespace korvena {

// Starts the local HTTP API on a platform.
class SdcServiceManager
{
public:
    virtual ~SdcServiceManager() = default;
    // Completes when the server is started or found impossible to start.
    virtual QCoro::Task<> start() = 0;
};

} // namespace korvena
