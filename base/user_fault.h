#ifndef ZALMIR_BASE_USER_FAULT_H
#define ZALMIR_BASE_USER_FAULT_H

namespace base
{
    /// The common root of the faults of the user's model, query or options,
    /// as against the faults of this program: whatever derives from it, the
    /// server answers with an error frame and goes on. A second base beside
    /// the standard exception class a fault derives from (std::runtime_error,
    /// std::exception), so its what() and every standard catch stay as they
    /// are; a fault type gives what() once for both bases (UserFaultOf does
    /// that for a standard base that already keeps the message).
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

    /// A user's fault whose message the standard base Standard keeps: takes
    /// Standard's constructors and answers what() with Standard's.
    template <class Standard>
    class UserFaultOf : public Standard, public UserFault
    {
    public:
        using Standard::Standard;
        const char* what() const noexcept override { return Standard::what(); }
    };
}

#endif
