#pragma once

#include "server/router.h"

#include <memory>

namespace korvena {

// The handlers of the API routes under "/api/v3/". The invoice and status controllers fill
// these slots (see ApiHandlers::controllers); a slot left empty answers 500.
struct ApiHandlers
{
    RouteHandler createInvoice;         // POST /invoices
    RouteHandler getLastInvoice;        // GET  /invoices/last
    RouteHandler getInvoiceByRefNumber; // GET  /invoices/<invoiceId>
    RouteHandler verifyPin;             // POST /pin
    RouteHandler getStatus;             // GET  /status
    RouteHandler getAttention;          // GET  /attention
    RouteHandler getEnvironmentParameters; // GET /environment-parameters

    // The controllers' handlers, as the program serves them.
    [[nodiscard]] static ApiHandlers controllers();
};

inline const QString apiPrefix = QStringLiteral("/api/v3/");

[[nodiscard]] std::shared_ptr<const Router> rootRoutes();
[[nodiscard]] std::shared_ptr<const Router> invoiceRoutes(const ApiHandlers &handlers);
[[nodiscard]] std::shared_ptr<const Router> statusRoutes(const ApiHandlers &handlers);
[[nodiscard]] std::shared_ptr<const Router> docsRoutes();

// The root router: "/" routes, the invoice and status routers under "/api/v3/", the
// documentation under "/docs", and the catch-all 404 "Page not found".
[[nodiscard]] std::shared_ptr<const Router> getAppRouter(const ApiHandlers &handlers);

} // namespace korvena
