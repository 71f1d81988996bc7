#pragma once

// WrappingChip: a chip whose words go on to further lines where its column is narrower than its one line
// (the provider card's "Key in a file only you can read" at large text), instead of eliding them: a person
// must read where the key is. In one line it is the design's chip; in lines it keeps the padding, the
// symbol before the first line and the tone, with rounded ends of the one-line chip's radius. It is never
// narrower than its longest word. No signals; read as its text, as any chip.

#include "design/chip.hpp"

namespace kivo {

class WrappingChip : public Chip {
    Q_OBJECT

public:
    explicit WrappingChip(const QString& text, ChipTone tone = ChipTone::neutral,
                          const QString& symbol = QString(), QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont lineFont() const;
    // The symbol and the gap after it, before the text.
    double symbolPart() const;
    // The lines of the text in a chip `width` wide.
    QStringList linesAt(int width) const;
};

}  // namespace kivo
