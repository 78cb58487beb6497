#include "manager/web/ZRQWebViewBase.h"

#include <QCloseEvent>

ZRQWebViewBase::ZRQWebViewBase(bool mayClose)
    : QWebEngineView(nullptr), m_secondView(std::make_unique<QWebEngineView>()), m_mayClose(mayClose)
{
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::MSWindowsFixedSizeDialogHint);
    setContextMenuPolicy(Qt::NoContextMenu);
}

ZRQWebViewBase::~ZRQWebViewBase()
{
    m_secondView.reset();
}

void ZRQWebViewBase::closeEvent(QCloseEvent *event)
{
    if (m_mayClose) {
        QWidget::closeEvent(event);
        return;
    }
    showMinimized();
    event->ignore();
}

QWebEngineView *ZRQWebViewBase::createWindow(QWebEnginePage::WebWindowType)
{
    return m_secondView.get();
}
