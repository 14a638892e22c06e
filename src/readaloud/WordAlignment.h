#pragma once

#include "platform/TimedWord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Maps the words the speech analysis heard onto the words on screen.
namespace WordAlignment {

// Larger lists are not aligned at all.
inline constexpr qsizetype MaximumWords = 1500;
// How far the heard words may run ahead of or behind the displayed ones; further is not
// followed, so one pass costs time in proportion to the words.
inline constexpr qsizetype MaximumDrift = 200;

// Only the letters, marks and numbers of a word, case kept.
QString normalizedWord(const QString &word);
// 2 for equal words, 1 for a prefix or three shared leading characters, else -1.
int wordMatchScore(const QString &displayWord, const QString &spokenWord);
// A start time for each display word, interpolated between matched words; none after the last.
QList<std::optional<double>> alignWordStarts(const QStringList &displayWords, const QList<TimedWord> &spokenWords);

}
