// The Qt forms of the icon, the popup window and the information box.
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <iostream>
#include <optional>
#include <string>

#include "perchbar/qt.hpp"

namespace perchbar::qt {

namespace {

// Runs the action on the main thread: at once there, else handed over, waiting for it when
// `wait` (the caller needs its answer or its effect).
void on_main(const std::function<void()>& action, bool wait) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        action();
        return;
    }
    QMetaObject::invokeMethod(app, action,
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QPixmap pixmap_of(const Picture& picture) {
    const QImage image(picture.rgba.data(), picture.width, picture.height, picture.width * 4,
                       QImage::Format_RGBA8888);
    return QPixmap::fromImage(image.copy());
}

// A menu action's failure is logged and the icon goes on; the failure's words, or none.
std::optional<std::string> run_guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        std::cerr << "Quillbrook: a menu action failed: " << error.what() << std::endl;
        return error.what();
    }
    return std::nullopt;
}

// A notice through the desktop's notification service (org.freedesktop.Notifications on the
// session bus), for a desktop where no notification area shows the icon. Without a session bus,
// or without the service on it, nothing shows; the answer is not waited for.
void desktop_notification(const QString& app, const QString& title, const QString& message) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    call << app << 0u << QString() << title << message << QStringList() << QVariantMap() << -1;
    bus.send(call);
}

class QtIcon final : public Icon {
  public:
    QtIcon(const std::string& name, const Picture& picture, const std::string& title,
           std::vector<MenuItem> items)
        : name_(q(name)), items_(std::move(items)) {
        tray_ = new QSystemTrayIcon();
        tray_->setObjectName(q(name));
        menu_ = new QMenu();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].separator) {
                actions_.push_back(menu_->addSeparator());
                continue;
            }
            QAction* action = menu_->addAction(q(items_[i].current_label()));
            action->setCheckable(static_cast<bool>(items_[i].checked));
            if (items_[i].is_default) {
                QFont font = action->font();
                font.setBold(true);
                action->setFont(font);
            }
            QObject::connect(action, &QAction::triggered, [this, i] { run_item(i); });
            actions_.push_back(action);
        }
        QObject::connect(menu_, &QMenu::aboutToShow, [this] { refresh_menu(); });
        QObject::connect(
            tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    for (std::size_t i = 0; i < items_.size(); ++i) {
                        if (items_[i].is_default) {
                            run_item(i);
                        }
                    }
                }
            });
        refresh_menu();
        tray_->setContextMenu(menu_);
        tray_->setIcon(QIcon(pixmap_of(picture)));
        tray_->setToolTip(q(title));
        tray_->show();
        // Qt docks the icon by itself when a tray host starts later (it watches the XEmbed
        // tray's selection); what waits for that is told from here.
        shown_ = QSystemTrayIcon::isSystemTrayAvailable();
        watch_ = new QTimer();
        QObject::connect(watch_, &QTimer::timeout, [this] { watch_tray(); });
        watch_->start(TRAY_WATCH_MS);
    }

    void set_image(const Picture& picture) override {
        on_main([this, picture] { tray_->setIcon(QIcon(pixmap_of(picture))); }, false);
    }
    void set_title(const std::string& title) override {
        on_main([this, title] { tray_->setToolTip(q(title)); }, false);
    }
    void update_menu() override {
        on_main([this] { refresh_menu(); }, false);
    }
    void notify(const std::string& message, const std::string& title) override {
        on_main(
            [this, message, title] {
                if (shown_) {
                    tray_->showMessage(q(title), q(message));
                } else {
                    desktop_notification(name_, q(title), q(message));
                }
            },
            false);
    }
    bool shown() override { return shown_; }
    void when_shown(std::function<void()> action) override {
        on_main(
            [this, action = std::move(action)] {
                if (shown_) {
                    run_guarded(action);
                } else {
                    waiting_.push_back(action);
                }
            },
            false);
    }
    void stop() override {
        on_main([] { QCoreApplication::quit(); }, false);
    }
    void run() override { QApplication::exec(); }

  private:
    static constexpr int TRAY_WATCH_MS = 1000;

    // Whether a notification area holds the icon now; once it does, what waited runs.
    void watch_tray() {
        shown_ = QSystemTrayIcon::isSystemTrayAvailable();
        if (!shown_) {
            return;
        }
        std::vector<std::function<void()>> waiting = std::move(waiting_);
        waiting_.clear();
        for (const auto& action : waiting) {
            run_guarded(action);
        }
    }

    // A failed action is told where the user chose it, in the failure's words, and logged.
    void run_item(std::size_t i) {
        if (!items_[i].action) {
            return;
        }
        if (const std::optional<std::string> failure =
                run_guarded([this, i] { items_[i].action(*this); })) {
            notify(*failure, "Quillbrook");
        }
    }

    // Labels and states asked again, as the menu opens or is rebuilt.
    void refresh_menu() {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const MenuItem& item = items_[i];
            if (item.separator) {
                continue;
            }
            run_guarded([&] {
                QAction* action = actions_[i];
                action->setText(q(item.current_label()));
                if (item.checked) {
                    action->setChecked(item.checked());
                }
                action->setEnabled(item.enabled ? item.enabled() : true);
                action->setVisible(item.visible ? item.visible() : true);
            });
        }
    }

    QString name_;
    std::vector<MenuItem> items_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QTimer* watch_ = nullptr;
    std::vector<QAction*> actions_;
    std::atomic<bool> shown_ = false;
    // Main thread only.
    std::vector<std::function<void()>> waiting_;
};

// A label that reports a press of the left mouse button.
class ClickLabel final : public QLabel {
  public:
    ClickLabel(const QString& text, std::function<void()> pressed, QWidget* parent)
        : QLabel(text, parent), pressed_(std::move(pressed)) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && pressed_) {
            pressed_();
        }
        QLabel::mousePressEvent(event);
    }

  private:
    std::function<void()> pressed_;
};

QString button_style(const char* bg, const char* fg, const char* active_bg, const char* active_fg,
                     bool bold, int points) {
    return QString(
               "QPushButton { background: %1; color: %2; border: 0; padding: 3px 12px; "
               "font-family: 'Segoe UI'; font-size: %5pt; %6 }"
               "QPushButton:pressed { background: %3; color: %4; }")
        .arg(bg, fg, active_bg, active_fg)
        .arg(points)
        .arg(bold ? "font-weight: bold;" : "");
}

class QtPopupView final : public PopupView {
  public:
    ~QtPopupView() override { destroy(); }

    Size build(const PopupSpec& spec, PopupEvents events) override {
        Size size;
        on_main([&] { size = build_here(spec, std::move(events)); }, true);
        return size;
    }

    std::optional<platform::desktop::Rect> primary_screen() override {
        std::optional<platform::desktop::Rect> bounds;
        on_main(
            [&] {
                if (QScreen* screen = QGuiApplication::primaryScreen()) {
                    const QRect g = screen->geometry();
                    bounds = platform::desktop::Rect{g.left(), g.top(), g.left() + g.width(),
                                                     g.top() + g.height()};
                }
            },
            true);
        return bounds;
    }

    void show_at(int x, int y) override {
        on_main(
            [&] {
                if (root_) {
                    root_->move(x, y);
                    root_->show();
                    root_->raise();
                }
            },
            true);
    }

    void set_title(const std::string& text) override {
        on_main(
            [&] {
                if (title_)
                    title_->setText(q(text));
            },
            true);
    }
    void set_body(const std::string& text) override {
        on_main(
            [&] {
                if (body_)
                    body_->setText(q(text));
            },
            true);
    }
    void hide_answers(bool with_not_work) override {
        on_main(
            [&] {
                if (buttons_)
                    buttons_->hide();
                if (off_)
                    off_->hide();
                if (with_not_work && not_work_)
                    not_work_->hide();
            },
            true);
    }
    void destroy() override {
        on_main(
            [&] {
                if (root_) {
                    root_->hide();
                    delete root_.data();
                }
            },
            true);
    }

  private:
    Size build_here(const PopupSpec& spec, PopupEvents events) {
        events_ = std::move(events);
        auto* root =
            new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                     Qt::WindowDoesNotAcceptFocus);
        root_ = root;
        root->setObjectName("quillbrook-away-popup");
        root->setWindowTitle("Quillbrook - Away time");
        root->setAttribute(Qt::WA_ShowWithoutActivating);
        root->setStyleSheet(
            QString("QWidget#quillbrook-away-popup { background: %1; }").arg(q(spec.border)));
        auto* outer = new QVBoxLayout(root);
        outer->setContentsMargins(1, 1, 1, 1);
        auto* card = new QFrame(root);
        card->setObjectName("card");
        card->setStyleSheet(QString("QFrame#card { background: %1; } QLabel { background: %1; }")
                                .arg(q(spec.bg_panel)));
        outer->addWidget(card);
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);

        title_ = new QLabel(q(spec.title), card);
        title_->setStyleSheet(QString("color: %1; font-family: 'Segoe UI Semibold'; "
                                      "font-size: 11pt; padding: 12px 16px 2px 16px;")
                                  .arg(q(spec.text_primary)));
        stack->addWidget(title_);
        body_ = new QLabel(q(spec.body), card);
        body_->setStyleSheet(QString("color: %1; font-family: 'Segoe UI'; font-size: 9pt; "
                                     "padding: 0px 16px 0px 16px;")
                                 .arg(q(spec.text_secondary)));
        body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        stack->addWidget(body_);

        auto* buttons = new QWidget(card);
        buttons_ = buttons;
        auto* button_stack = new QVBoxLayout(buttons);
        button_stack->setContentsMargins(16, 10, 16, 8);
        button_stack->setSpacing(0);
        for (std::size_t i = 0; i < spec.suggestions.size(); ++i) {
            auto* button = new QPushButton(q(spec.suggestions[i]), buttons);
            button->setObjectName(QString("suggestion-%1").arg(i));
            button->setStyleSheet(
                button_style(ACCENT_COLOUR, "white", "#3d8ee8", "white", true, 9));
            button->setCursor(Qt::PointingHandCursor);
            button->setFocusPolicy(Qt::NoFocus);
            QObject::connect(button, &QPushButton::clicked, [this, i] { events_.suggestion(i); });
            button_stack->addWidget(button);
            button_stack->addSpacing(4);
        }
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 6, 0, 0);
        row->setSpacing(8);
        auto* other = new QPushButton(q(spec.other_label), buttons);
        other->setObjectName("other");
        other->setStyleSheet(
            spec.other_is_accent
                ? button_style(ACCENT_COLOUR, "white", "#2a4f75", "white", false, 9)
                : button_style("#21405f", "white", "#2a4f75", "white", false, 9));
        auto* later = new QPushButton("Later", buttons);
        later->setObjectName("later");
        later->setStyleSheet(button_style("#26392e", "#9fd8b0", "#2f4739", "#b8e6c6", false, 9));
        for (QPushButton* button : {other, later}) {
            button->setCursor(Qt::PointingHandCursor);
            button->setFocusPolicy(Qt::NoFocus);
        }
        QObject::connect(other, &QPushButton::clicked, [this] { events_.other(); });
        QObject::connect(later, &QPushButton::clicked, [this] { events_.later(); });
        row->addWidget(other);
        row->addStretch(1);
        row->addWidget(later);
        button_stack->addLayout(row);
        stack->addWidget(buttons);

        const QString link = QString("color: %1; font-family: 'Segoe UI'; font-size: 8pt; %2")
                                 .arg(q(spec.text_secondary));
        not_work_ = new ClickLabel(
            "It wasn't work", [this] { events_.not_work(); }, card);
        not_work_->setObjectName("not-work");
        not_work_->setStyleSheet(link.arg("text-decoration: underline; padding-bottom: 2px;"));
        not_work_->setAlignment(Qt::AlignCenter);
        stack->addWidget(not_work_);
        off_ = new ClickLabel(
            "Turn off these prompts", [this] { events_.turn_off(); }, card);
        off_->setObjectName("turn-off");
        off_->setStyleSheet(link.arg("padding-bottom: 10px;"));
        off_->setAlignment(Qt::AlignCenter);
        stack->addWidget(off_);

        root->adjustSize();
        const QSize hint = root->sizeHint();
        root->resize(hint);
        return {hint.width(), hint.height()};
    }

    static constexpr const char* ACCENT_COLOUR = "#2f7bd9";

    PopupEvents events_;
    QPointer<QWidget> root_;
    QPointer<QLabel> title_;
    QPointer<QLabel> body_;
    QPointer<QWidget> buttons_;
    QPointer<QLabel> not_work_;
    QPointer<QLabel> off_;
};

}  // namespace

IconFactory icon_factory() {
    return [](const std::string& name, const Picture& picture, const std::string& title,
              std::vector<MenuItem> menu) -> std::unique_ptr<Icon> {
        return std::make_unique<QtIcon>(name, picture, title, std::move(menu));
    };
}

PopupViewFactory popup_views() {
    return [] { return std::make_unique<QtPopupView>(); };
}

void information_box(const std::string& title, const std::string& text) {
    QMessageBox::information(nullptr, q(title), q(text));
}

}  // namespace perchbar::qt
