// The PostgreSQL engine through libpq: the fleet's database. Item rows go in
// through COPY in its text format.
#include <libpq-fe.h>

#include <cstring>

#include "fleet_sql.h"

namespace {

// libpq's message without its trailing line end.
std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A field of COPY's text format: backslash, tab, line ends escaped.
void put_copy_text(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

void put_number(std::string& out, std::int64_t n) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    out.append(digits, static_cast<std::size_t>(length));
}

class postgresql_sql final : public fleet_sql {
public:
    explicit postgresql_sql(const std::string& conninfo) {
        conn_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string why = trimmed(PQerrorMessage(conn_));
            PQfinish(conn_);
            conn_ = nullptr;
            throw fleet_store_error("cannot connect to the PostgreSQL database: " + why);
        }
        // Only the place, never the password, goes into messages.
        const char* host = PQhost(conn_);
        const char* db = PQdb(conn_);
        where_ = std::string("postgresql database ") + (db ? db : "?") + " on " + (host ? host : "?");
        PQclear(PQexec(conn_, "SET client_min_messages = warning"));
    }
    ~postgresql_sql() override { PQfinish(conn_); }

    fleet_dialect dialect() const override { return fleet_dialect::postgresql; }
    std::string describe() const override { return where_; }

    fleet_result run(const char* statement, const std::vector<fleet_value>& parameters) override {
        std::vector<const char*> values;
        for (const fleet_value& v : parameters) values.push_back(v ? v->c_str() : nullptr);
        PGresult* result = PQexecParams(conn_, statement, static_cast<int>(values.size()), nullptr, values.data(),
                                        nullptr, nullptr, 0);
        struct clearer {
            PGresult* r;
            ~clearer() { PQclear(r); }
        } keep{result};
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result);
        fleet_result rows;
        const int n = PQntuples(result), columns = PQnfields(result);
        for (int i = 0; i < n; ++i) {
            std::vector<fleet_value> row;
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result, i, c)) {
                    row.emplace_back(std::nullopt);
                } else {
                    row.emplace_back(std::string(PQgetvalue(result, i, c),
                                                 static_cast<std::size_t>(PQgetlength(result, i, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin_writing(bool migration) override {
        run("BEGIN", {});
        // Migrations are applied by one program at a time.
        if (migration) run("LOCK TABLE fleet_migrations IN SHARE ROW EXCLUSIVE MODE", {});
    }

    void append_items(std::int64_t log_id, const fleet_item_row* rows, std::size_t count) override {
        PGresult* started = PQexec(conn_,
                                   "COPY items (log_file_id, item, position, channel, kind, label,"
                                   " ch1_samples, ch1_peak, ch1_peak_time, ch2_samples, ch2_peak, ch2_peak_time,"
                                   " ch3_samples, ch3_peak, ch3_peak_time, ch4_samples, ch4_peak, ch4_peak_time,"
                                   " length) FROM STDIN");
        if (PQresultStatus(started) != PGRES_COPY_IN) {
            struct clearer {
                PGresult* r;
                ~clearer() { PQclear(r); }
            } keep{started};
            fail(started);
        }
        PQclear(started);
        std::string buffer;
        buffer.reserve(copy_chunk + 1024);
        bool sent = true;
        for (std::size_t i = 0; i < count && sent; ++i) {
            const fleet_item_row& r = rows[i];
            put_number(buffer, log_id);
            buffer += '\t';
            put_number(buffer, r.item);
            buffer += '\t';
            put_number(buffer, r.position);
            buffer += '\t';
            if (r.channel > 0) {
                put_number(buffer, r.channel);
            } else {
                buffer += "\\N";
            }
            buffer += '\t';
            put_copy_text(buffer, r.kind);
            buffer += '\t';
            put_copy_text(buffer, r.label);
            for (const fleet_channel_columns& ch : r.ch) {
                buffer += '\t';
                put_number(buffer, ch.samples);
                if (ch.has_peak) {
                    buffer += '\t';
                    put_number(buffer, ch.peak);
                    buffer += '\t';
                    put_number(buffer, ch.peak_time);
                } else {
                    buffer += "\t\\N\t\\N";
                }
            }
            buffer += '\t';
            put_number(buffer, r.length);
            buffer += '\n';
            if (buffer.size() >= copy_chunk) {
                sent = PQputCopyData(conn_, buffer.data(), static_cast<int>(buffer.size())) == 1;
                buffer.clear();
            }
        }
        if (sent && !buffer.empty()) sent = PQputCopyData(conn_, buffer.data(), static_cast<int>(buffer.size())) == 1;
        if (PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") != 1)
            throw fleet_store_error(where_ + ": " + trimmed(PQerrorMessage(conn_)));
        std::string problem;
        while (PGresult* result = PQgetResult(conn_)) {
            if (PQresultStatus(result) != PGRES_COMMAND_OK && problem.empty()) problem = message_of(result);
            PQclear(result);
        }
        if (!problem.empty()) throw fleet_store_error(where_ + ": " + problem);
    }

private:
    static constexpr std::size_t copy_chunk = 1 << 20;

    std::string message_of(const PGresult* result) const {
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (state && std::strcmp(state, "23505") == 0) return "an item of this log is stored already";
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        return trimmed(primary ? primary : PQerrorMessage(conn_));
    }

    [[noreturn]] void fail(const PGresult* result) const { throw fleet_store_error(where_ + ": " + message_of(result)); }

    PGconn* conn_ = nullptr;
    std::string where_;
};

}  // namespace

std::unique_ptr<fleet_sql> fleet_open_postgresql(const std::string& conninfo) {
    return std::make_unique<postgresql_sql>(conninfo);
}
