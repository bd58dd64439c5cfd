#include "widgets/qr_code_view.h"

#include "models/esdc/qr_code.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace korvena {

namespace {

constexpr int pixelsPerModule = 4; // as the encoder draws its GIF
constexpr int quietModules = 4;    // the standard margin around the code

} // namespace

QrCodeView::QrCodeView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    // Nearest texture sampling: a scanner needs sharp module edges.
    setSmooth(false);
    setFillColor(Qt::white);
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
    // A whole number of device pixels per module, the largest that fits: a fractional scale
    // makes modules of uneven width that scanners misread.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int modules = m_code.width() + 2 * quietModules;
    const int deviceSide = static_cast<int>(std::floor(std::min(width(), height()) * ratio));
    const int perModule = std::max(1, deviceSide / modules);
    const int deviceLeft = static_cast<int>(std::floor((width() * ratio - modules * perModule) / 2));
    const int deviceTop = static_cast<int>(std::floor((height() * ratio - modules * perModule) / 2));
    const QRectF code((deviceLeft + quietModules * perModule) / ratio, (deviceTop + quietModules * perModule) / ratio,
                      m_code.width() * perModule / ratio, m_code.height() * perModule / ratio);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->drawImage(code, m_code);
}

} // namespace korvena
