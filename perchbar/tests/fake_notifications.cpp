// A desktop's notification service for the desktop tests: owns org.freedesktop.Notifications on
// the session bus ($DBUS_SESSION_BUS_ADDRESS) and appends every notice it is sent to the file
// named by its one argument, as "app|summary|body" lines; "ready" is the file's first line once
// it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class Notifications final : public QDBusVirtualObject {
  public:
    explicit Notifications(std::string log) : log_(std::move(log)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        if (message.interface() != "org.freedesktop.Notifications") {
            return false;
        }
        if (message.member() == "Notify") {
            const QList<QVariant> args = message.arguments();
            if (args.size() >= 5) {
                append(args[0].toString().toStdString() + "|" + args[3].toString().toStdString() +
                       "|" + args[4].toString().toStdString());
            }
            ++sent_;
            if (message.isReplyRequired()) {
                bus.send(message.createReply(QVariant::fromValue(sent_)));
            }
            return true;
        }
        if (message.member() == "GetCapabilities") {
            bus.send(message.createReply(QStringList{"body"}));
            return true;
        }
        return false;
    }

    void append(const std::string& line) const {
        std::ofstream out(log_, std::ios::app);
        out << line << '\n';
    }

  private:
    std::string log_;
    uint sent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_notifications LOG\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications service(argv[1]);
    if (!bus.isConnected() ||
        !bus.registerVirtualObject("/org/freedesktop/Notifications", &service) ||
        !bus.registerService("org.freedesktop.Notifications")) {
        std::fprintf(stderr, "fake_notifications: the session bus refused the service\n");
        return 1;
    }
    service.append("ready");
    return QCoreApplication::exec();
}
