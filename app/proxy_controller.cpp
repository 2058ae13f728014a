#include "app/proxy_controller.h"

#include <utility>

#include "ctrl/taveloproxy_ctrl.h"

namespace {

class CProxyController final : public IProxyController {
 public:
  explicit CProxyController(ProxySettings settings) : m_ctrl(std::move(settings)) {}
  bool Initialize(IReporter* log) override { return m_ctrl.Initialize(log); }
  void Shutdown() override { m_ctrl.Shutdown(); }

 private:
  CTaveloProxyCtrl m_ctrl;
};

}  // namespace

ProxyControllerFactory MakeProxyControllerFactory(ProxySettings settings) {
  return [settings = std::move(settings)]() -> std::unique_ptr<IProxyController> {
    return std::make_unique<CProxyController>(settings);
  };
}
