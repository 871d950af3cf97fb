#include "platform/widgets/TForm.h"

#include "platform/widgets/DefaultDisplay.h"
#include "platform/widgets/ScreenPlace.h"
#include "platform/widgets/WindowFrame.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Screen readers announce a top-level window by its role; a plain QWidget
// would be exposed as an anonymous filler.
QAccessibleInterface* accessibleWindow(const QString& className, QObject* object)
{
    if (className == QLatin1String("TForm") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// The frame of the layout's outer size around its client area, which
// stands in for the window manager's until it has drawn its own, and on
// Windows makes the outer size the window keeps.
constexpr QMargins DesignFrame(4, 23, 4, 4);

}  // namespace

TForm::TForm(const QFont& font, int designTextHeight)
{
    [[maybe_unused]] static const bool accessibleAsWindow = (QAccessible::installFactory(accessibleWindow), true);
    setFont(font);
    factor = static_cast<double>(QFontMetrics(font).height()) / designTextHeight;

    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    canvas = new QWidget;
    scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(true);
    scroller->setBackgroundRole(QPalette::Button);
    scroller->setWidget(canvas);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(scroller, 1);

    // As a scrolled form does, the view scrolls to a control that takes the
    // focus, and keeps it in sight when the view changes size, so typing
    // never goes on out of sight on a small screen.
    followingFocus = connect(qApp, &QApplication::focusChanged, this, &TForm::showFocused);
    scroller->viewport()->installEventFilter(this);
}

// The focus moves on while the window's widgets are taken down, after this
// part of it is gone.
TForm::~TForm()
{
    disconnect(followingFocus);
}

void TForm::showFocused()
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !canvas->isAncestorOf(focused))
        return;
    // As much of the control as the view holds, from its top; then its
    // caret, which Qt's own scrolling to a widget keeps in sight.
    const QRect place(focused->mapTo(canvas, QPoint(0, 0)), focused->size());
    QScrollBar* bar = scroller->verticalScrollBar();
    bar->setValue(qMin(qMax(bar->value(), place.bottom() + 1 - scroller->viewport()->height()), place.top()));
    scroller->ensureWidgetVisible(focused, 0, 0);
}

bool TForm::eventFilter(QObject* watched, QEvent* e)
{
    // Once the scroll area has set its ranges for the new size, which it
    // does after this filter.
    if (watched == scroller->viewport() && e->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &TForm::showFocused, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, e);
}

QWidget* TForm::clientArea() const
{
    return canvas;
}

double TForm::scale() const
{
    return factor;
}

int TForm::scaled(int designPixels) const
{
    return static_cast<int>(std::lround(designPixels * factor));
}

void TForm::setBounds(int left, int top, int clientWidth, int clientHeight)
{
    const QSize client(scaled(clientWidth), scaled(clientHeight));
    const QSize outer(scaled(clientWidth + DesignFrame.left() + DesignFrame.right()),
                      scaled(clientHeight + DesignFrame.top() + DesignFrame.bottom()));
    resize(windowFrame::clientSize(this, client, outer));
    move(scaled(left), scaled(top));
    keepOnScreen();
}

void TForm::keepOnScreen()
{
    const QScreen* screen = QGuiApplication::screenAt(pos());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    const QMargins frame = windowFrame::of(this,
                                           QMargins(scaled(DesignFrame.left()), scaled(DesignFrame.top()),
                                                    scaled(DesignFrame.right()), scaled(DesignFrame.bottom())));
    const QRect area = screen->availableGeometry();
    const QSize client = size().boundedTo(area.size().shrunkBy(frame));
    const QRect outer = screenPlace::inside(QRect(pos(), client.grownBy(frame)), area);
    if (client != size())
        resize(client);
    if (outer.topLeft() != pos())
        move(outer.topLeft());
}

void TForm::place(QWidget* control, int left, int top, int width, int height) const
{
    control->setGeometry(scaled(left), scaled(top), scaled(width), scaled(height));
    // The scroll range covers every placed control.
    const QRect extent = canvas->childrenRect() | control->geometry();
    canvas->setMinimumSize(extent.right() + 1, extent.bottom() + 1);
}

void TForm::alignBottom(QWidget* control, int height)
{
    control->setParent(this);
    control->setFixedHeight(scaled(height));
    layout()->addWidget(control);
}

bool TForm::event(QEvent* e)
{
    // Only the first activation counts: coming back from a prompt or another
    // program does not raise it again.
    if (e->type() == QEvent::WindowActivate && !activated) {
        activated = true;
        // The window manager's frame is known now.
        keepOnScreen();
        if (OnActivate)
            defaultDisplay::guard([this] { OnActivate(); });
    }
    return QWidget::event(e);
}

void TForm::closeEvent(QCloseEvent* e)
{
    if (OnClose)
        defaultDisplay::guard([this] { OnClose(); });
    QWidget::closeEvent(e);
}
