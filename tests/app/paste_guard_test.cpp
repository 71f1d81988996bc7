// Every way an offer gets into a text widget, on every kind of text widget, with the offers that end or
// fool Qt's own insertion: one with no formats (what an X clipboard nobody owns gives), markdown before
// its plain text, a picture alone, HTML alone, and a text longer than a field takes. Through the guard,
// each field holds the offer's plain text or is left as it was, and the long text is refused aloud.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/desktop/focused_text.hpp"
#include "app/desktop/paste_guard.hpp"
#include "app_test_support.hpp"

using namespace kivo;
using namespace kivo::testing;

namespace {

constexpr auto plainWords = "plain words";

enum class Offer { noFormats, markdownFirst, pictureOnly, htmlOnly, tooLong };

QMimeData* offer(Offer kind) {
    auto* data = new QMimeData;
    switch (kind) {
        case Offer::noFormats: break;
        case Offer::markdownFirst:
            // Qt's own insertion reads the first format when it is markdown: "strong words".
            data->setData(QStringLiteral("text/markdown"), "**strong** words");
            data->setText(QString::fromLatin1(plainWords));
            break;
        case Offer::pictureOnly: {
            QImage picture(8, 8, QImage::Format_RGB32);
            picture.fill(Qt::red);
            data->setImageData(picture);
            break;
        }
        case Offer::htmlOnly: data->setHtml(QStringLiteral("<b>bold</b>")); break;
        case Offer::tooLong: data->setText(QString(PasteGuard::maxCharacters + 1, QLatin1Char('x'))); break;
    }
    return data;
}

struct Field {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
};

const Field fields[] = {
    {"one-line field", [](QWidget* parent) { return new QLineEdit(parent); }},
    {"multi-line plain editor", [](QWidget* parent) { return new QPlainTextEdit(parent); }},
    {"multi-line rich editor", [](QWidget* parent) { return new QTextEdit(parent); }},
    {"editable combo box",
     [](QWidget* parent) {
         auto* combo = new QComboBox(parent);
         combo->setEditable(true);
         return combo;
     }},
};

QString textOf(QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(widget)) return rich->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    return {};
}

// Where a widget's mouse events, drops and context menu land: a multi-line editor's viewport.
QWidget* surfaceOf(QWidget* widget) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) return area->viewport();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->lineEdit();
    return widget;
}

// The ways in; each leaves the offer on the clipboard first where it reads from there.
enum class Way { pasteKey, contextMenu, drop, editMenu };

void enter(Way way, QWidget* widget, Offer kind) {
    QWidget* surface = surfaceOf(widget);
    const QPoint middle = surface->rect().center();
    switch (way) {
        case Way::pasteKey:
            QGuiApplication::clipboard()->setMimeData(offer(kind));
            QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
            break;
        case Way::contextMenu: {
            QGuiApplication::clipboard()->setMimeData(offer(kind));
            // The menu waits in a loop of its own: a timer chooses its Paste as a person does.
            QTimer::singleShot(0, [] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (menu == nullptr) return;
                for (QAction* action : menu->actions()) {
                    if (EditorCommands::visibleText(action->text()).startsWith(QStringLiteral("Paste"))) {
                        action->setEnabled(true);
                        action->trigger();
                    }
                }
                menu->close();
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, middle, surface->mapToGlobal(middle));
            QApplication::sendEvent(surface, &event);
            break;
        }
        case Way::drop: {
            // From another program: no source in this one.
            std::unique_ptr<QMimeData> data(offer(kind));
            QDragEnterEvent entered(middle, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(surface, &entered);
            QDropEvent dropped(QPointF(middle), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(surface, &dropped);
            break;
        }
        case Way::editMenu: break;
    }
}

}  // namespace

class PasteGuardTest : public QObject {
    Q_OBJECT

private slots:
    void everyWayIntoEveryFieldTakesOnlyCheckedPlainText() {
        PasteGuard guard;
        QSignalSpy refused(&guard, &PasteGuard::refused);
        const struct {
            const char* name;
            Way way;
        } ways[] = {{"the paste key", Way::pasteKey},
                    {"the context menu's Paste", Way::contextMenu},
                    {"a drop from another program", Way::drop},
                    {"Edit > Paste", Way::editMenu}};
        const struct {
            const char* name;
            Offer kind;
            bool fills;
        } offers[] = {{"no formats", Offer::noFormats, false},
                      {"markdown first", Offer::markdownFirst, true},
                      {"a picture alone", Offer::pictureOnly, false},
                      {"HTML alone", Offer::htmlOnly, false},
                      {"too long", Offer::tooLong, false}};
        for (const auto& field : fields) {
            for (const auto& way : ways) {
                for (const auto& given : offers) {
                    const QString row = QStringLiteral("%1, %2, %3").arg(field.name, way.name, given.name);
                    QWidget window;
                    QWidget* widget = field.make(&window);
                    widget->resize(200, 80);
                    window.show();
                    widget->setFocus();
                    refused.clear();
                    if (way.way == Way::editMenu) {
                        QGuiApplication::clipboard()->setMimeData(offer(given.kind));
                        guard.paste(FocusedText::of(widget));
                    } else {
                        enter(way.way, widget, given.kind);
                    }
                    QCoreApplication::processEvents();
                    QVERIFY2(textOf(widget) == (given.fills ? QString::fromLatin1(plainWords) : QString()),
                             qPrintable(row + QStringLiteral(": ") + textOf(widget).left(40)));
                    QVERIFY2(refused.size() == (given.kind == Offer::tooLong ? 1 : 0), qPrintable(row));
                }
            }
        }
        QGuiApplication::clipboard()->clear();
    }

    // A field that takes no typing takes no paste either, whatever the offer.
    void aFieldThatTakesNoTypingTakesNoPaste() {
        PasteGuard guard;
        QWidget window;
        auto* readOnly = new QPlainTextEdit(&window);
        readOnly->setReadOnly(true);
        auto* disabled = new QLineEdit(&window);
        disabled->setEnabled(false);
        window.show();
        QGuiApplication::clipboard()->setMimeData(offer(Offer::markdownFirst));
        for (QWidget* widget : {static_cast<QWidget*>(readOnly), static_cast<QWidget*>(disabled)}) {
            guard.paste(FocusedText::of(widget));
            QVERIFY2(textOf(widget).isEmpty(), widget->metaObject()->className());
        }
        QGuiApplication::clipboard()->clear();
    }
};

KIVO_APP_TEST_MAIN(PasteGuardTest)
#include "paste_guard_test.moc"
