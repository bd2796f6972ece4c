/*
 * Lets one process per user hold an flock on a lock file and lets later processes ask it to come
 * forward. TryAcquire keeps the locked descriptor in LockDescriptor, the state that IsHeld reports
 * and ActivationServer::Listen checks, so the lock has to be taken before listening. A process
 * that finds the lock held sends one line through ActivateOtherInstance, and OnNewConnection
 * answers it by raising a window and emitting ActivationRequested.
 */
#include "Velloran.GUI/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QWidget>
#include <cerrno>
#include <cstdlib>

#include "common/Utils.h"

namespace Velloran::Gui {
namespace {

Q_LOGGING_CATEGORY(lcInstance, "velloran.gui.instance")

constexpr char ActivateRequest[] = "activate\n";

// Holds -1 until TryAcquire succeeds. Nothing synchronises access to it.
int& LockDescriptor() {
    static int fd = -1;
    return fd;
}

}  // namespace

std::filesystem::path SingleInstance::RuntimeDir() {
    return Utils::GetRuntimeDir();
}

std::filesystem::path SingleInstance::LockFilePath() {
    return RuntimeDir() / (std::string(InstanceName) + ".lock");
}

// A full path, since Qt would place a bare name in the temporary folder.
std::string SingleInstance::ActivationServerName() {
    return (RuntimeDir() / (std::string(InstanceName) + ".socket")).string();
}

SingleInstance::LockResult SingleInstance::TryAcquire() {
    // Opening the file again would give a second open file description, whose flock conflicts with
    // our own and would read as HeldByOther.
    if (LockDescriptor() >= 0) {
        return LockResult::Acquired;
    }
    const std::filesystem::path dir = RuntimeDir();
    if (!Utils::IsPrivateFolder(dir)) {
        return LockResult::Unavailable;
    }
    const std::filesystem::path path = LockFilePath();
    // O_NOFOLLOW refuses a symbolic link in place of the lock file; O_CLOEXEC keeps started
    // programs from inheriting the descriptor and holding the lock after we exit.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return LockResult::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may overwrite errno. Only EWOULDBLOCK proves another holder.
        const bool heldByOther = errno == EWOULDBLOCK;
        ::close(fd);
        return heldByOther ? LockResult::HeldByOther : LockResult::Unavailable;
    }
    LockDescriptor() = fd;  // kept open for the life of the process
    return LockResult::Acquired;
}

bool SingleInstance::IsHeld() {
    return LockDescriptor() >= 0;
}

// The timeout applies to each wait separately, so the default can add up to about three seconds.
// True means the request was written, not that a window was raised.
bool SingleInstance::ActivateOtherInstance(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(ActivationServerName()));
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(ActivateRequest);
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(timeoutMs);
    }
    return written;
}

ActivationServer::ActivationServer(QObject* parent)
    : QObject(parent), _server(new QLocalServer(this)) {
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &ActivationServer::OnNewConnection);
}

ActivationServer::~ActivationServer() = default;

bool ActivationServer::Listen() {
    if (!SingleInstance::IsHeld()) {
        return false;  // without the guard the socket may be another instance's
    }
    const QString name = QString::fromStdString(SingleInstance::ActivationServerName());
    // We hold the instance lock, so a socket left there belongs to a dead instance.
    QLocalServer::removeServer(name);
    if (!_server->listen(name)) {
        qCWarning(lcInstance) << "Cannot listen for activation requests:" << _server->errorString();
        return false;
    }
    return true;
}

void ActivationServer::OnNewConnection() {
    // One newConnection signal may stand for several waiting connections.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A request is one short line; anything longer is not ours.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            // A request may arrive in pieces: "acti" stays buffered until "vate\n" completes the
            // line on a later readyRead.
            if (!socket->canReadLine()) {
                return;
            }
            // readLine keeps the newline, which is why ActivateRequest includes it.
            const QByteArray line = socket->readLine();
            if (line == ActivateRequest) {
                qCInfo(lcInstance) << "Activation requested by another instance";
                RaiseCurrentWindow();
                Q_EMIT ActivationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

void RaiseCurrentWindow() {
    QWidget* target = QApplication::activeModalWidget();
    if (!target) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
            QWidget* window = *it;
            if (window->isVisible() && window->isWindow() && !(window->windowFlags() & Qt::Popup) &&
                !(window->windowType() == Qt::ToolTip)) {
                target = window;
                break;
            }
        }
    }
    if (!target) {
        return;
    }
    if (target->isMinimized()) {
        // Clears only the minimised flag, so a maximised window comes back maximised.
        target->setWindowState((target->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    target->show();
    target->raise();
    target->activateWindow();
}

}  // namespace Velloran::Gui
