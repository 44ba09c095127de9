#pragma once
// Small helpers shared by the player's units.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// ASCII letters, digits and "-._~" stay; other UTF-16 units up to 255
// become "%XX"; a character above 255 becomes the "%XX" bytes of its UTF-8
// form, so the address stays valid.
QString PercentEncode(const QString& text);
// The program's folder, a separator, then "tessik.dll".
QString GetBrandingFilePath();
// One scrambled branding line unscrambled; ok is false for a line that is
// not hexadecimal.
QString DecodeBrandingLine(const QString& line, bool* ok = nullptr);
// Opens a web address or a folder with the desktop's handler, with the busy
// cursor up meanwhile.
void OpenLink(const QString& target);
// The path separator appended unless it ends the text already.
QString AddTrailingBackslash(const QString& text);
// A nesting busy cursor.
void BeginBusyCursor();
void EndBusyCursor();
int BusyCursorDepth();

// The title of a station's metadata text: what stands between
// "StreamTitle='" and the next "';" (a ";" inside the title stays) or a
// quote that ends the text, else all that follows the opening quote; none
// without "StreamTitle='".
std::optional<QByteArray> StreamTitleOfMeta(const QByteArray& meta);
// Text set into a caption before words of our own: with a right-to-left or
// direction-changing character in it, it becomes an isolated run (FSI ...
// PDI), which can neither turn the caption's direction nor reorder what
// follows it; other text stays as it is.
QString IsolatedCaptionText(const QString& text);

// The program's folder; tests point it elsewhere.
QString ProgramFolder();
void SetProgramFolder(const QString& folder);

// Tells a long loop on the main thread when to hand pending messages on:
// once per interval rather than once per row, so that the loop stays fast
// while the window still paints and the sound layer's messages get through.
class TEventPacer {
 public:
  explicit TEventPacer(int intervalMs = 25);
  bool Due();

 private:
  qint64 FIntervalNs;
  qint64 FNextNs;
};
