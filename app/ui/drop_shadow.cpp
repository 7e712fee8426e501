/*
 * Paints a blurred, tinted copy of a widget's rounded box on a sibling stacked beneath it. An
 * event filter on the target leads to `_follow()`, which copies parent, place, stacking and
 * visibility, while painting takes a coverage mask, tints it and keeps the tinted image until
 * colour or size changes. `shadowRect()` and `mask()` must derive the same size from the same
 * shape, or the image would be stretched when drawn. Masks sit in a cache shared by the instances,
 * without a colour, so a colour change repeats just the tinting and not the blur.
 */
#include "ui/drop_shadow.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace voxate {

namespace {

// Three box blurs in a row come within a few percent of a Gaussian and cost the same at any
// radius; the widths that give `sigma` (the usual construction for three passes).
std::vector<int> boxWidths(double sigma) {
    // For a sigma of 10.89 the ideal width is 21.8, so `lower` is 21 and `upper` 23; `idealCount`
    // is 1.82, rounded to 2, and the passes are 21, 21 and 23. A sigma of 0 gives three widths of
    // 1, which blur nothing.
    constexpr int passes = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // Widths stay odd so that a box has a middle pixel and (width - 1) / 2 is an exact radius.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double idealCount =
        (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) /
        (-4.0 * lower - 4);
    const auto lowerCount = static_cast<int>(std::lround(idealCount));
    std::vector<int> widths;
    for (int i = 0; i < passes; ++i)
        widths.push_back(i < lowerCount ? lower : upper);
    return widths;
}

// One box blur of `radius` along rows (step 1) or columns (step `width`), outside counting as 0.
void boxBlur(std::vector<float>& values, int width, int height, int radius, bool rows) {
    if (radius <= 0)
        return;
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int stride = rows ? 1 : width;
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    // The results overwrite the image in place, so the window reads from a copy of the line.
    std::vector<float> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        float* first = values.data() + (rows ? static_cast<std::ptrdiff_t>(l) * width : l);
        for (int i = 0; i < length; ++i)
            line[static_cast<std::size_t>(i)] = first[static_cast<std::ptrdiff_t>(i) * stride];
        float sum = 0;
        for (int i = 0; i <= std::min(radius, length - 1); ++i)
            sum += line[static_cast<std::size_t>(i)];
        for (int i = 0; i < length; ++i) {
            first[static_cast<std::ptrdiff_t>(i) * stride] = sum * scale;
            const int enter = i + radius + 1;
            const int leave = i - radius;
            if (enter < length)
                sum += line[static_cast<std::size_t>(enter)];
            if (leave >= 0)
                sum -= line[static_cast<std::size_t>(leave)];
        }
    }
}

using MaskKey = std::tuple<int, int, double, double, double>;

} // namespace

DropShadow::DropShadow(QWidget& target, Shape shape, ColorSource color)
    : QWidget(target.parentWidget())
    , _target(&target)
    , _shape(shape)
    , _color(std::move(color)) {
    setObjectName(QStringLiteral("dropShadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target.installEventFilter(this);
    // Gone with the target, before anything can paint a shadow under nothing.
    connect(&target, &QObject::destroyed, this, [this] { delete this; });
    // The target may already be placed and shown, in which case no event would come to position
    // the shadow.
    _follow();
}

double DropShadow::sigmaFor(double blurRadius) {
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

// Three sigmas plus a spare pixel: a blur radius of 18 gives 32.7, so 33 + 1 = 34. The three
// passes reach 10 + 10 + 11 = 31 pixels, so the blur fades out before the image's edge.
int DropShadow::paddingFor(const Shape& shape) {
    return static_cast<int>(std::ceil(3 * sigmaFor(shape.blurRadius))) + 1;
}

QRect DropShadow::shadowRect() const {
    if (!_target)
        return {};
    // A 300x200 target with spread -2 and blur radius 18 gives a 296x196 box and, with 34 on every
    // side, a 364x264 rectangle, the size `mask()` produces. The offset moves it without resizing
    // it.
    const int padding = paddingFor(_shape);
    const QPoint offset(static_cast<int>(std::lround(_shape.offset.x())),
                        static_cast<int>(std::lround(_shape.offset.y())));
    const int spread = static_cast<int>(std::lround(_shape.spread));
    const QRect box =
        _target->geometry().adjusted(-spread, -spread, spread, spread).translated(offset);
    return box.adjusted(-padding, -padding, padding, padding);
}

QImage DropShadow::mask(QSize size, const Shape& shape, int padding) {
    static std::map<MaskKey, QImage> cache;
    // The offset is left out because it changes the shadow's place, not its pixels. Padding is not
    // in the key either, so it has to follow from the shape, as `paddingFor()` makes it.
    const MaskKey key{size.width(), size.height(), shape.radius, shape.blurRadius, shape.spread};
    if (const auto found = cache.find(key); found != cache.end())
        return found->second;

    const int spread = static_cast<int>(std::lround(shape.spread));
    // A negative spread can exceed a tiny target; the box then stops at zero and the mask is empty
    // padding.
    const QSize box(std::max(size.width() + 2 * spread, 0),
                    std::max(size.height() + 2 * spread, 0));
    const int width = box.width() + 2 * padding;
    const int height = box.height() + 2 * padding;
    QImage shapeImage(width, height, QImage::Format_ARGB32_Premultiplied);
    shapeImage.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read back.
        QPainter painter(&shapeImage);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = std::max(shape.radius + shape.spread, 0.0);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(padding, padding), QSizeF(box)), radius, radius);
        painter.fillPath(path, Qt::black);
    }

    std::vector<float> values(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shapeImage.constScanLine(y));
        for (int x = 0; x < width; ++x)
            values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] = static_cast<float>(qAlpha(row[x])) / 255.0f;
    }
    // Rows then columns make one two-dimensional pass, much cheaper than summing a square around
    // each pixel.
    for (const int boxWidth : boxWidths(sigmaFor(shape.blurRadius))) {
        boxBlur(values, width, height, (boxWidth - 1) / 2, true);
        boxBlur(values, width, height, (boxWidth - 1) / 2, false);
    }

    QImage result(width, height, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y) {
        uchar* row = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const float v = values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x)];
            row[x] = static_cast<uchar>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
        }
    }
    // Panels come in a few sizes; a handful of masks is all there ever is.
    if (cache.size() >= 8)
        cache.clear();
    // Images handed out earlier survive a cleared cache, since `QImage` shares its pixels by
    // reference count.
    cache.emplace(key, result);
    return result;
}

void DropShadow::_follow() {
    if (!_target)
        return;
    // `setParent()` also hides a widget; the `setVisible()` at the end brings the shadow back.
    if (parentWidget() != _target->parentWidget()) {
        setParent(_target->parentWidget());
        _target->installEventFilter(this);
    }
    // Without a parent the shadow would become a window of its own.
    if (!parentWidget()) {
        hide();
        return;
    }
    setGeometry(shadowRect());
    stackUnder(_target);
    // `isHidden()` is the target's own state, not its ancestors': under a hidden parent the shadow
    // stays marked as shown and reappears together with the target.
    setVisible(!_target->isHidden());
}

// Move and resize events arrive after the geometry has changed, so `_follow()` reads the new
// values. It alters the shadow alone, so it sets off no further target events, and the target
// still receives its event.
bool DropShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            _follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DropShadow::paintEvent(QPaintEvent*) {
    if (!_target)
        return;
    const Color color = _color ? _color() : AppColors::shadow();
    const QSize size = _target->size();
    // The shape never changes after construction, so colour and size are enough to tell whether
    // the tinted image is current.
    if (_tinted.isNull() || _tintedArgb != color.argb() || _tintedSize != size) {
        const QImage coverage = mask(size, _shape, paddingFor(_shape));
        QImage tinted(coverage.size(), QImage::Format_ARGB32_Premultiplied);
        const QColor shown(color);
        for (int y = 0; y < coverage.height(); ++y) {
            const uchar* from = coverage.constScanLine(y);
            auto* to = reinterpret_cast<QRgb*>(tinted.scanLine(y));
            for (int x = 0; x < coverage.width(); ++x) {
                // Adding 127 rounds to the nearest step: alpha 77 at coverage 128 gives 39, where
                // plain division would give 38.
                const int alpha = (shown.alpha() * from[x] + 127) / 255;
                to[x] = qPremultiply(qRgba(shown.red(), shown.green(), shown.blue(), alpha));
            }
        }
        _tinted = tinted;
        _tintedArgb = color.argb();
        _tintedSize = size;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), _tinted);
}

} // namespace voxate
