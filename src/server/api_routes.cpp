/*
 * Puts together the routing tree of the local API. Each helper builds a new Router and returns it
 * as const; getAppRouter mounts them under their prefixes and adds a catch-all. The API handlers
 * arrive in an ApiHandlers, and orMissing replaces an empty slot, so the tree can be built with
 * slots unfilled. The root and documentation handlers are wired in directly.
 */
#include "server/api_routes.h"

#include "models/exceptions/app_exception.h"
#include "server/api_response_handler.h"
#include "server/docs_route_handler.h"
#include "server/invoice_controller.h"
#include "server/root_controller.h"
#include "server/status_controller.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
// A slot that nothing has filled yet: a programming fault, answered like any other one.
RouteHandler orMissing(RouteHandler handler, const char *name)
{
    if (handler)
        return handler;
    // name is kept as a pointer, so its text must outlive the router; the callers pass string
    // literals. It lives in the closure, not in the coroutine frame, so the stored handler must
    // outlast a running call.
    return [name](ApiRequest) -> QCoro::Task<ApiResponse> {
        co_return ApiResponseHandler::fromException(
            std::make_exception_ptr(StateError(std::string("No handler for ") + name)));
    };
}

// Answers in plain text, unlike the JSON errors built by ApiResponseHandler.
QCoro::Task<ApiResponse> pageNotFound(ApiRequest)
{
    co_return ApiResponse::plainText(u"Page not found"_s, 404);
}
} // namespace

ApiHandlers ApiHandlers::controllers()
{
    ApiHandlers handlers;
    handlers.createInvoice = &InvoiceController::createInvoice;
    handlers.getLastInvoice = &InvoiceController::getLastInvoice;
    handlers.getInvoiceByRefNumber = &InvoiceController::getInvoiceByRefNumber;
    handlers.verifyPin = &StatusController::verifyPin;
    handlers.getStatus = &StatusController::getStatus;
    handlers.getAttention = &StatusController::getAttention;
    handlers.getEnvironmentParameters = &StatusController::getEnvironmentParameters;
    return handlers;
}

std::shared_ptr<const Router> rootRoutes()
{
    auto router = std::make_shared<Router>();
    router->get(u"/"_s, &RootController::rootHandler);
    return router;
}

std::shared_ptr<const Router> invoiceRoutes(const ApiHandlers &handlers)
{
    auto router = std::make_shared<Router>();
    router->post(u"/invoices"_s, orMissing(handlers.createInvoice, "createInvoice"));
    // Kept ahead of the next route, whose <invoiceId> could also take the word "last".
    router->get(u"/invoices/last"_s, orMissing(handlers.getLastInvoice, "getLastInvoice"));
    router->get(u"/invoices/<invoiceId>"_s, orMissing(handlers.getInvoiceByRefNumber, "getInvoiceByRefNumber"));
    return router;
}

std::shared_ptr<const Router> statusRoutes(const ApiHandlers &handlers)
{
    auto router = std::make_shared<Router>();
    router->post(u"/pin"_s, orMissing(handlers.verifyPin, "verifyPin"));
    router->get(u"/status"_s, orMissing(handlers.getStatus, "getStatus"));
    router->get(u"/attention"_s, orMissing(handlers.getAttention, "getAttention"));
    router->get(u"/environment-parameters"_s,
                orMissing(handlers.getEnvironmentParameters, "getEnvironmentParameters"));
    return router;
}

std::shared_ptr<const Router> docsRoutes()
{
    auto router = std::make_shared<Router>();
    router->all(u"/<path|.*>"_s, &DocsRouteHandler::rootHandler);
    return router;
}

std::shared_ptr<const Router> getAppRouter(const ApiHandlers &handlers)
{
    auto router = std::make_shared<Router>();
    router->mount(u"/"_s, rootRoutes());
    router->mount(apiPrefix, invoiceRoutes(handlers));
    // Shares its prefix with the invoice router, so a path unknown there has to fall through to
    // this mount.
    router->mount(apiPrefix, statusRoutes(handlers));
    router->mount(u"/docs"_s, docsRoutes());
    // Its pattern fits any path, so it stays behind all the mounts.
    router->all(u"/<ignored|.*>"_s, &pageNotFound);
    return router;
}

} // namespace korvena
