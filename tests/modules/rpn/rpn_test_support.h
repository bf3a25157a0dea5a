// Test doubles for the cloud library: the product's permission checker, data cache and proxy
// services, and a locator that makes the library's rows on first request as the service
// manager does.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/rtl/objbase.h"
#include "loopback_http_server.h"
#include "modules/api/network_proxy.h"
#include "modules/api/rpn/cloud.h"
#include "modules/rpn/cloud_library.h"
#include "test_support.h"

namespace rpn::test {

class CheckerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                    public oqa::Implements<requirements::IPermissionsChecker> {
 public:
  oqa::result_t CheckPermission(std::uint32_t feature) override {
    std::lock_guard lock(mutex);
    asked.push_back(feature);
    return blocked.count(feature) ? oqa::rc::kFalse : oqa::rc::kOk;
  }
  oqa::result_t ReservedSlot4() override { return oqa::rc::kNotImplemented; }
  oqa::result_t ReservedSlot5() override { return oqa::rc::kNotImplemented; }
  std::mutex mutex;
  std::set<std::uint32_t> blocked;
  std::vector<std::uint32_t> asked;
};
using Checker = oqa::AutoObject<CheckerImpl>;

class DataCacheImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                      public oqa::Implements<IDataCache> {
 public:
  oqa::result_t Put(const byte_vector_t& key, const byte_vector_t& value,
                    std::int32_t tag) override {
    std::lock_guard lock(mutex);
    entries[std::string(key.begin(), key.end())] = {std::string(value.begin(), value.end()), tag};
    return oqa::rc::kOk;
  }
  oqa::result_t Get(const byte_vector_t& key, byte_vector_t& value, std::int32_t& tag) override {
    std::lock_guard lock(mutex);
    auto it = entries.find(std::string(key.begin(), key.end()));
    if (it == entries.end()) return oqa::rc::kNotFound;
    value = byte_vector_t();
    for (char c : it->second.first) value.push_back(static_cast<std::uint8_t>(c));
    tag = it->second.second;
    return oqa::rc::kOk;
  }
  oqa::result_t ReservedSlot5() override { return oqa::rc::kNotImplemented; }
  std::mutex mutex;
  std::map<std::string, std::pair<std::string, std::int32_t>> entries;
};
using DataCache = oqa::AutoObject<DataCacheImpl>;

// The proxy provider and the product's authentication callback in one.
class ProxyImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                  public oqa::Implements<network_services::IProxyProvider,
                                         network_services::IProxyAuthenticationCallback> {
 public:
  oqa::result_t GetProxies(const char16_t*, network_services::ProxyList* list) override {
    network_services::ProxyEntry e;
    e.host = u"127.0.0.1";
    e.port = port;
    e.kind = 1;
    list->push_back(e);
    return oqa::rc::kOk;
  }
  oqa::result_t GetProxyCredentials(void*, network_services::ProxyEntry* entry) override {
    ++asked;
    entry->userName = user;
    entry->password = password;
    return oqa::rc::kOk;
  }
  std::uint16_t port = 0;
  oqa::types::u16string_t user;
  oqa::types::u16string_t password;
  std::atomic<int> asked{0};
};
using Proxy = oqa::AutoObject<ProxyImpl>;

// Answers the allocator, tracer and the product doubles it is given, then the library's rows,
// each made once on first request.
class CloudLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IServiceLocator> {
 public:
  CloudLocatorImpl() { rpn::AppendServices(table_); }

  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* own = nullptr;
    if (iid == oqa::IAllocator::kIid) own = allocator;
    if (iid == oqa::ITracer::kIid) own = tracer;
    if (iid == requirements::IPermissionsChecker::kIid) own = checker;
    if (iid == IDataCache::kIid) own = cache;
    if (iid == network_services::IProxyProvider::kIid ||
        iid == network_services::IProxyAuthenticationCallback::kIid) {
      if (proxy) return proxy->QueryInterface(iid, out);
    }
    if (own) {
      own->AddRef();
      *out = own;
      return oqa::rc::kOk;
    }
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < table_.size(); ++i) {
      const app_core::ServiceRow& row = table_[i];
      bool offers = false;
      for (oqa::iid_t id : row.iids) offers = offers || id == iid;
      bool keyed = key == 0;
      for (oqa::service_id_t k : row.keys) keyed = keyed || k == key;
      if (!offers || !keyed) continue;
      oqa::objptr_t<oqa::IObject>& instance = instances_[i];
      if (!instance) {
        const oqa::result_t r = row.create(this, instance.put());
        if (oqa::Failed(r)) return r;
      }
      return instance->QueryInterface(iid, out);
    }
    return oqa::rc::kInterfaceNotSupported;
  }

  // Drops every singleton, as the service manager does when the module goes.
  void Clear() {
    std::map<std::size_t, oqa::objptr_t<oqa::IObject>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(instances_);
    }
  }

  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IObject* checker = nullptr;
  oqa::IObject* cache = nullptr;
  ProxyImpl* proxy = nullptr;

 private:
  std::recursive_mutex mutex_;
  app_core::ServiceTable table_;
  std::map<std::size_t, oqa::objptr_t<oqa::IObject>> instances_;
};
using CloudLocator = oqa::AutoObject<CloudLocatorImpl>;

// One loopback server with a scripted handler, the doubles, and settings pointed at the server.
class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.allocator = &env.allocator;
    locator.tracer = &env.tracer;
    locator.checker = static_cast<requirements::IPermissionsChecker*>(&checker);
    locator.cache = static_cast<IDataCache*>(&cache);
    server = std::make_unique<LoopbackHttpServer>([this](const LoopbackRequest& r) {
      std::lock_guard lock(handler_mutex);
      return handler ? handler(r) : LoopbackReply{200, R"({"status":"online"})"};
    });
    settings.endpoint = server->url();
    settings.http.connect_timeout_ms = 2000;
    settings.http.request_timeout_ms = 5000;
  }
  void TearDown() override {
    locator.Clear();
    server->Stop();
  }
  // The settings of the services made from now on.
  void Apply() { SetCloudSettings(settings); }
  void SetHandler(LoopbackHttpServer::Handler h) {
    std::lock_guard lock(handler_mutex);
    handler = std::move(h);
  }
  template <class I>
  oqa::objptr_t<I> Get(oqa::service_id_t key = 0) {
    oqa::objptr_t<I> p;
    EXPECT_EQ(locator.GetService(I::kIid, key, p.put_void()), oqa::rc::kOk);
    return p;
  }
  bool TraceHas(const std::string& text) {
    for (const std::string& line : env.tracer.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  oqa::test::TestEnvironment env;
  Checker checker;
  DataCache cache;
  CloudLocator locator;
  CloudSettings settings;
  std::mutex handler_mutex;
  LoopbackHttpServer::Handler handler;
  std::unique_ptr<LoopbackHttpServer> server;
};

}  // namespace rpn::test

namespace rpn::test {

// An oqa::IIO over bytes in memory.
class MemoryIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<oqa::IIO> {
 public:
  explicit MemoryIoImpl(std::string data) : data_(std::move(data)) {}
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    const std::size_t n = std::min<std::size_t>(size, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    *read = static_cast<std::uint32_t>(n);
    return oqa::rc::kOk;
  }
  oqa::result_t Write(const void*, std::uint32_t, std::uint32_t*) override {
    return oqa::rc::kAccessDenied;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    if (origin != oqa::kSeekBegin || offset < 0) return oqa::rc::kNotSupported;
    pos_ = std::min<std::size_t>(static_cast<std::size_t>(offset), data_.size());
    if (position) *position = pos_;
    return oqa::rc::kOk;
  }
  oqa::result_t GetPos(std::uint64_t* position) override {
    *position = pos_;
    return oqa::rc::kOk;
  }
  oqa::result_t GetSize(std::uint64_t* size) override {
    *size = data_.size();
    return oqa::rc::kOk;
  }
  oqa::result_t SetSize(std::int64_t) override { return oqa::rc::kAccessDenied; }
  oqa::result_t Flush() override { return oqa::rc::kOk; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};
using MemoryIo = oqa::AutoObject<MemoryIoImpl>;

}  // namespace rpn::test
