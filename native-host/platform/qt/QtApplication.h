// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Application.h"

namespace vexlo {

// The Application over the process's QApplication (which main creates).
class QtApplication final : public Application {
public:
    QtApplication();
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const override { return m_policy; }
    int run() override;
    void terminate() override;
    void setTerminationHook(std::function<void()> hook) override { m_hook = std::move(hook); }

private:
    ActivationPolicy m_policy = ActivationPolicy::Accessory;
    std::function<void()> m_hook;
    bool m_terminating = false;
};

} // namespace vexlo
