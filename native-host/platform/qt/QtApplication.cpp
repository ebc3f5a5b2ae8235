// SPDX-License-Identifier: MIT
#include "QtApplication.h"

#include <QApplication>

namespace vexlo {

QtApplication::QtApplication()
{
    // Panels come and go and the setup window may close; only terminate() ends us.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void QtApplication::setActivationPolicy(ActivationPolicy policy)
{
    m_policy = policy;
}

int QtApplication::run()
{
    return QCoreApplication::exec();
}

void QtApplication::terminate()
{
    // End of input asks again every 10 ms until we are gone; clean up once.
    if (m_terminating)
        return;
    m_terminating = true;
    if (m_hook)
        m_hook();
    QCoreApplication::exit(0);
}

} // namespace vexlo
