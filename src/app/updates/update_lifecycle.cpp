#include "app/updates/update_lifecycle.h"

#include <QCoreApplication>
#include <QThreadPool>

#include "update/updater.h"

namespace app {

void watchUpdatesOverLifetime(QCoreApplication* application) {
  QThreadPool::globalInstance()->start([] { update::RemoveUpdateBackup(); });
  // Blocks only while an installation runs, and then for at most a few seconds: the price of
  // not leaving a half-written executable beside the real one.
  QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                   [] { update::CancelInstallation(); });
}

} // namespace app
