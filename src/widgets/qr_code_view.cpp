#include "widgets/qr_code_view.h"

#include "models/esdc/qr_code.h"

#include <QPainter>

namespace korvena {

namespace {

constexpr int pixelsPerModule = 4; // as the encoder draws its GIF

} // namespace

QrCodeView::QrCodeView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
}

void QrCodeView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_code = QImage();
    // The one QR encoder of the program; its GIF is scaled module by module.
    if (const std::optional<Bytes> gif = InvoiceResultBuilderMethods::qrCodeGif(text.toStdString())) {
        QImage image;
        if (image.loadFromData(reinterpret_cast<const uchar *>(gif->data()), static_cast<int>(gif->size()), "GIF"))
            m_code = image.scaled(image.width() / pixelsPerModule, image.height() / pixelsPerModule);
    }
    Q_EMIT textChanged();
    update();
}

void QrCodeView::paint(QPainter *painter)
{
    if (m_code.isNull())
        return;
    const qreal side = std::min(width(), height());
    const qreal quiet = side / (m_code.width() + 8) * 4; // the standard four-module margin
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->fillRect(target, Qt::white);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target.adjusted(quiet, quiet, -quiet, -quiet), m_code);
}

} // namespace korvena
