/*
 * Builds the progress and result texts from plain numbers. Counts go through groupedNumber and
 * times through durationText, while the other functions choose and join the phrases around them.
 * Nothing is kept between calls.
 */
#include "app/progresstext.h"

#include <QStringList>

namespace vindrel {

QString groupedNumber(qint64 number)
{
    const QString digits = QString::number(number < 0 ? -number : number);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // The digits still to come decide where a space goes, so the first group may be short: in
        // 1878 three are left at i = 1, giving "1 878". The test i > 0 keeps 100 from starting
        // with a space.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += u' ';
        grouped += digits[i];
    }
    return number < 0 ? u'-' + grouped : grouped;
}

QString durationText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    const qint64 hours = seconds / 3600;
    // Minutes wrap at 60 only when hours are shown: 3723000 ms gives "1:02:03", and 750000 ms
    // gives "12:30".
    const qint64 minutes = hours > 0 ? seconds / 60 % 60 : seconds / 60;
    const QString clock =
        QStringLiteral("%1:%2").arg(minutes, hours > 0 ? 2 : 1, 10, QChar(u'0')).arg(seconds % 60, 2, 10, QChar(u'0'));
    return hours > 0 ? QString::number(hours) + u':' + clock : clock;
}

QString photoCountText(int count)
{
    return QStringLiteral("Фото: ") + groupedNumber(count);
}

QString addingText(int done, int total)
{
    if (total <= 0)
        return QStringLiteral("Поиск файлов: ") + groupedNumber(done);
    return QStringLiteral("Добавление: ") + groupedNumber(done) + QStringLiteral(" из ") + groupedNumber(total);
}

QString runStepText(int step, int count)
{
    return groupedNumber(step) + QStringLiteral(" из ") + groupedNumber(count);
}

QString runTimesText(qint64 elapsedMs, int finished, int count)
{
    QString text = QStringLiteral("Прошло ") + durationText(elapsedMs);
    // The rest is judged by the average time of a finished photo: 12000 ms for 2 of 10 gives 12000
    // * 8 / 2 = 48000, "0:48". Requiring finished > 0 also keeps the division from dividing by
    // zero.
    if (finished > 0 && finished < count)
        text += QStringLiteral(", осталось около ") + durationText(elapsedMs * (count - finished) / finished);
    return text;
}

QString notPhotosText(int notPhotos)
{
    if (notPhotos <= 0)
        return {};
    return QStringLiteral("Не добавлено (не фото или меньше 64 × 64): ") + groupedNumber(notPhotos);
}

QString runReportText(int failed, int warned, int count)
{
    QStringList sentences;
    if (failed == 0)
        sentences << QStringLiteral("Выполнено.");
    if (failed > 0)
        sentences << QStringLiteral("Не сохранено фото: %1 из %2.").arg(groupedNumber(failed), groupedNumber(count));
    if (warned > 0)
        sentences << QStringLiteral("Сохранено с повреждениями: %1.").arg(groupedNumber(warned));
    return sentences.join(u' ');
}

} // namespace vindrel
