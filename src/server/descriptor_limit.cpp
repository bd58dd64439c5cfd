/*
 * Lifts the process's soft descriptor limit as far as the hard one allows and reports the outcome
 * as an int.
 */
#include "server/descriptor_limit.h"

#include "utils/logger.h"

#include <sys/resource.h>

#include <climits>

using namespace Qt::StringLiterals;

namespace korvena {

int raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
        else
            Logger::log(Logger::Level::warning, u"Descriptor limit stays at %1"_s.arg(limit.rlim_cur));
    }
    // No limit, or one too large for an int, is reported as INT_MAX; 65536 comes back as 65536.
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX ? INT_MAX : static_cast<int>(limit.rlim_cur);
}

} // namespace korvena
