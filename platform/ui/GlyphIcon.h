#pragma once
// Icons drawn as plain shapes in a colour of their widget's palette, at the
// moment they are painted: they follow the skin and its colour bars as the
// texts do, so they stand out wherever the palette's texts do.

#include <QIcon>
#include <QPalette>

class QWidget;

enum class TGlyph { Play, Pause, Stop, Previous, Next, Queued };

// The glyph in owner's role colour (the selected text's colour on a
// selected list row, the disabled group's on a disabled control).  Without
// an owner, or once it is gone, the application's palette is asked.
QIcon GlyphIcon(TGlyph glyph, const QWidget* owner, QPalette::ColorRole role);
