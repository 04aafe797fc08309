#pragma once

#include <QString>

namespace vindrel {

// The texts in which the window tells how far its work is and what came of it.

// A count with its digits in groups of three, "1 878", "30 000".
QString groupedNumber(qint64 number);

// A length of time as a clock shows it: "0:07", "12:30", "1:02:03".
QString durationText(qint64 ms);

// "Фото: 1 878": how many photos are listed.
QString photoCountText(int count);

// "Добавление: 12 000 из 30 000" while an addition or a scan checks its
// files; "Поиск файлов: 12 000" while folders are still walked (total 0).
QString addingText(int done, int total);

// "12 из 30": the photo a run is at, of its photos.
QString runStepText(int step, int count);

// "Прошло 0:12, осталось около 1:30": how long a run has taken, and the
// rest judged from the finished photos (none told before the first).
QString runTimesText(qint64 elapsedMs, int finished, int count);

// What an addition did not list of the paths it was given, or empty when
// it listed them all.
QString notPhotosText(int notPhotos);

// The sentence a run's report opens with: how many photos of count were
// not saved ("Выполнено." when none), and how many were saved from damaged
// data.
QString runReportText(int failed, int warned, int count);

} // namespace vindrel
