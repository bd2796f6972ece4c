#pragma once
#include <QObject>
#include <filesystem>
#include <memory>
#include <string>

class QLocalServer;

namespace Velloran::Gui {

// One signing application per user: an exclusive flock on a lock file in the user's runtime
// folder, held until the process ends (the kernel drops it then, even after a crash).
class SingleInstance {
public:
    static constexpr const char* InstanceName =
        "Velloran.GUI_{EE7A36D4-54F4-4865-BFEA-FCBBFBCFD456}";

    // $XDG_RUNTIME_DIR when usable, else a private folder ($TMPDIR or /tmp)/Velloran-UID
    // (Utils::GetRuntimeDir).
    static std::filesystem::path RuntimeDir();
    static std::filesystem::path LockFilePath();
    // The local socket on which the running instance takes activation requests.
    static std::string ActivationServerName();

    enum class LockResult { Acquired, HeldByOther, Unavailable };
    // Never blocks. Unavailable: no private folder or no lock file, so no guard at all.
    static LockResult TryAcquire();
    static bool IsHeld();

    // Asks the running instance to raise and activate its current window. Best effort.
    static bool ActivateOtherInstance(int timeoutMs = 1000);
};

// Listens for activation requests of later instances and brings the current window forward.
class ActivationServer : public QObject {
    Q_OBJECT
public:
    explicit ActivationServer(QObject* parent = nullptr);
    ~ActivationServer() override;
    bool Listen();

Q_SIGNALS:
    void ActivationRequested();

private:
    void OnNewConnection();
    QLocalServer* _server;
};

// Raises the window the user is working with: a modal dialog first, else a visible
// top-level window (the window chain shows one at a time).
void RaiseCurrentWindow();

}  // namespace Velloran::Gui
