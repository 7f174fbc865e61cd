#pragma once

// What the settings form's source files share: text table rows, limits,
// timings and small helpers. Only the form's own files include it.

#include "common/ProgramSettings.h"
#include "config/ConfigChecks.h"
#include "config/DeviceConfig.h"
#include "link/DeviceFamily.h"
#include "session/ConfigWriter.h"

#include <QComboBox>
#include <QFrame>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QValidator>

namespace settingsform {

// Text table rows of the labels.
inline constexpr int kRowConfigurationError = 2;
inline constexpr int kRowStandard = 9;
inline constexpr int kRowPictureFormat = 10;
inline constexpr int kRowLight = 11;
inline constexpr int kRowContrast = 12;
inline constexpr int kRowSaturation = 13;
inline constexpr int kRowFrequency = 14;
inline constexpr int kRowTsId = 15;
inline constexpr int kRowMode = 16;
inline constexpr int kRowConstellation = 17;
inline constexpr int kRowBandwidth = 18;
inline constexpr int kRowCodeRate = 19;
inline constexpr int kRowGuard = 20;
inline constexpr int kRowLevel = 21;
inline constexpr int kRowNetwork = 22;
inline constexpr int kRowOriginalId = 23;
inline constexpr int kRowId = 24;
inline constexpr int kRowName = 25;
inline constexpr int kRowService = 26;
inline constexpr int kRowLcn = 27;
inline constexpr int kRowPmtPid = 28;
inline constexpr int kRowVideoPid = 29;
inline constexpr int kRowAudioPid = 30;
inline constexpr int kNoRow = -1;

inline constexpr int kLevelMax = kMaxAttenuationDb;
inline constexpr int kPictureMax = 255;

inline constexpr int kFrequencyMin = kFrequencyMinKhz;
inline constexpr int kFrequencyMax = kFrequencyMaxKhz;
inline constexpr int kFrequencyFallback = kFrequencyFallbackKhz;

inline constexpr int kConfigErrorBeepHz = 880;
inline constexpr int kConfigErrorBeepMs = 1000;
inline constexpr int kConfigErrorStatusMs = 10000;
inline constexpr int kFileBeepHz = 440;
inline constexpr int kFileBeepMs = 250;

inline const QString kReadErrorText = QStringLiteral("Config. read error");

inline bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Reads an unsigned number the way "%u" does: a leading minus sign is taken
// and the number wraps around (modulo 2^32), as the C library does.
inline bool ScanUnsigned(const QString &text, quint32 *value)
{
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text.at(i)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    quint32 number = 0;
    bool any = false;
    while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9') {
        any = true;
        number = number * 10u + quint32(text.at(i).unicode() - u'0');
        ++i;
    }
    if (!any)
        return false;
    *value = negative ? quint32(0u - number) : number;
    return true;
}

// Refuses typing beyond a maximum length. Text the program puts in is not
// validated, so a longer value from the device is shown whole and reported
// by the length check when the form is read.
class MaxLengthValidator final : public QValidator
{
public:
    MaxLengthValidator(int maximum, QObject *parent) : QValidator(parent), m_maximum(maximum) {}
    State validate(QString &input, int &) const override
    {
        return input.size() > m_maximum ? Invalid : Acceptable;
    }

private:
    int m_maximum;
};

// The small picture at the left of each track bar: a wedge growing to the
// right, drawn in the palette's text colour.
inline QPixmap TrackBarPicture(const QPalette &palette)
{
    QPixmap picture(21, 12);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::WindowText));
    const QPointF wedge[3] = {QPointF(1, 10), QPointF(20, 10), QPointF(20, 1)};
    painter.drawPolygon(wedge, 3);
    return picture;
}

inline void SelectIndex(QComboBox *list, int index)
{
    // An index the list does not hold leaves it without a selection.
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

inline void Refill(QComboBox *list, const QStringList &items)
{
    list->clear();
    list->addItems(items);
    list->setCurrentIndex(-1);
}

inline QFrame *NewRule(QWidget *parent)
{
    auto *rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

} // namespace settingsform
