#include "server/invoice_controller.h"

#include "models/response_code.h"
#include "server/api_response_handler.h"
#include "services/invoice_service.h"

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace korvena {

QCoro::Task<ApiResponse> InvoiceController::getLastInvoice(ApiRequest)
{
    try {
        const std::optional<Invoice> invoice = InvoiceService::instance().getLastSignedInvoice();
        co_return ApiResponseHandler::success(invoice ? invoice->toJson() : Json(nullptr));
    } catch (...) {
        co_return ApiResponseHandler::handleException(std::current_exception(), "InvoiceController.getLastInvoice");
    }
}

QCoro::Task<ApiResponse> InvoiceController::getInvoiceByRefNumber(ApiRequest request)
{
    const QString invoiceId = request.param(u"invoiceId"_s);
    if (invoiceId.isEmpty())
        co_return ApiResponseHandler::fromResponseCode(ResponseCode::fieldRequired, "Invoice ID is required",
                                                       "invoiceId");
    try {
        const std::optional<Invoice> invoice = InvoiceService::instance().findInvoice(invoiceId.toStdString());
        co_return ApiResponseHandler::success(invoice ? invoice->result.toJson() : Json(nullptr));
    } catch (...) {
        co_return ApiResponseHandler::handleException(std::current_exception(),
                                                      "InvoiceController.getInvoiceByRefNumber");
    }
}

} // namespace korvena
