#include "ui/show_in_folder.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QUrl>

#include "base/path_text.h"

namespace tessaweave {

void show_in_folder(const std::filesystem::path& file, QObject*) {
  const QString native = QDir::toNativeSeparators(QString::fromStdString(utf8_from_path(file)));
  // Explorer selects the file itself; without Explorer, the folder the desktop's way.
  if (!QProcess::startDetached(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), native})) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(utf8_from_path(file.parent_path()))));
  }
}

}  // namespace tessaweave
