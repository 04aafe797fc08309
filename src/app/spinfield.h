#pragma once

#include <QAbstractSpinBox>

namespace vindrel {

// An integer spin field whose text is the truth: value() parses the text
// each time (a text that is not a number reads as the lower bound), while
// setting from the program, arrow steps, Up and Down keys and leaving the
// field with an out-of-range number clamp into the range. A range whose
// bounds are both 0 means no range at all.
class SpinField : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit SpinField(QWidget *parent = nullptr);

    int minValue() const { return mMin; }
    int maxValue() const { return mMax; }
    void setRange(int minValue, int maxValue);

    int value() const;
    void setValue(int value);
    QString text() const;
    void setText(const QString &text);

    bool hasRange() const { return mMin != 0 || mMax != 0; }
    int clamped(qint64 value) const;

Q_SIGNALS:
    // The text has changed: typed, stepped or set from the program.
    void textChanged();

public:
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString &input, int &pos) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int mMin = 0;
    int mMax = 0;
};

} // namespace vindrel
