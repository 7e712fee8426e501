#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>

namespace voxate {

QString SingleInstance::defaultName() {
    // The home folder names the user on every system, without trusting environment variables.
    const QByteArray home = QDir::homePath().toUtf8();
    return QStringLiteral("voxate-") +
           QString::fromLatin1(
               QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(12));
}

} // namespace voxate
