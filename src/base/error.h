#pragma once

#include <QString>
#include <stdexcept>

namespace vindrel {

// The program's one exception type; its message is the text a user reads.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()), mMessage(message) { }
    const QString &message() const { return mMessage; }

private:
    QString mMessage;
};

} // namespace vindrel
