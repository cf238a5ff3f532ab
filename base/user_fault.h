#ifndef ZALMIR_BASE_USER_FAULT_H
#define ZALMIR_BASE_USER_FAULT_H

namespace base
{
    /// The common root of the faults of the user's model, query or options,
    /// as against the faults of this program: whatever derives from it, the
    /// server answers with an error frame and goes on. A second base beside
    /// the standard exception class a fault derives from (std::runtime_error,
    /// std::exception), so its what() and every standard catch stay as they
    /// are; a fault type gives what() once for both bases.
    class UserFault
    {
    public:
        /// The message: the text of the fault's standard what().
        virtual const char* what() const noexcept = 0;

    protected:
        UserFault() = default;
        UserFault(const UserFault&) = default;
        UserFault& operator=(const UserFault&) = default;
        /// Never destroyed through this base.
        ~UserFault() = default;
    };
}

#endif
