#pragma once
// The application object: start-up brings the system into its running state
// or ends the process after telling the operator why.

#include <memory>

#include <wx/app.h>

class MyConfig;

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;

    MyConfig* Config() const { return config_.get(); }

private:
    bool IsAnotherInstanceRunning(bool& failed) const;
    bool ResetRequested() const;
    bool Login();
    bool EnsureSaveFolder();

    std::unique_ptr<MyConfig> config_;
};

