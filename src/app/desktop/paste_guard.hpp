#pragma once

// PasteGuard: the one way text from outside a text widget (the clipboard, the X selection, a drop) gets
// into it. Qt 6.4's multi-line editors end the process when handed an offer with no formats, which is
// what the X clipboard gives while nobody owns it (nothing copied yet, or the program that copied has
// quit), and read markdown, HTML and pictures from any offer; a one-line field takes text of any length.
// So no offer reaches a widget's own insertion: the guard, installed on the application, takes every way
// in before the widget sees it (the paste keys, the middle button's selection paste, Paste in a text
// widget's own context menu, a drop from another program) and inserts the offer's plain text itself
// when it holds some of at most maxCharacters. Edit > Paste comes through paste(). Any text widget of the
// process counts, a dialog's own included. GUI thread only; nothing throws.

#include <optional>

#include <QClipboard>
#include <QObject>

class QDropEvent;
class QMenu;
class QMimeData;
class QMouseEvent;

namespace kivo {

class FocusedText;

class PasteGuard : public QObject {
    Q_OBJECT

public:
    // More than a field's owner can use, and an insertion a person waits for a moment at most.
    static constexpr qsizetype maxCharacters = qsizetype{1} << 18;

    // What an offer gives a text field: its plain text when it has any; `tooLong` when that is longer
    // than maxCharacters (the text is then left out).
    struct Offer {
        std::optional<QString> text;
        bool tooLong = false;
    };
    // `offer` may be null, list no formats, or hold no text: then it gives nothing.
    static Offer plainText(const QMimeData* offer);

    // Watches every widget of the application for as long as it lives.
    explicit PasteGuard(QObject* parent = nullptr);
    ~PasteGuard() override;

    // The clipboard's (or the X selection's) plain text into `target` at its caret, in place of its
    // selection; nothing when it is empty, read-only or the offer gives nothing.
    void paste(const FocusedText& target, QClipboard::Mode mode = QClipboard::Clipboard);
    // `offer`'s plain text into `target` the same way.
    void insert(const FocusedText& target, const QMimeData* offer);

signals:
    // A paste or drop left out because its text is longer than a field takes; says so in a sentence.
    void refused(const QString& sentence);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void middleClick(QWidget& widget, const QMouseEvent& click);
    // Whether the drop was taken here; one started inside this process goes on to the widget.
    bool drop(QWidget& widget, QDropEvent& event);
    // Paste in the context menu of a text widget does this guard's paste instead of the widget's.
    void takeOverPaste(QMenu& menu);
};

}  // namespace kivo
